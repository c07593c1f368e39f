// What one case observed, as one line of text: the case's name, then
// label=value pairs in the order the case recorded them. Texts are quoted
// with every byte or unit outside printable ASCII escaped, so that the line
// of one platform can be compared with the other's as it stands.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/conformance/windows_api.h"

namespace conformance {

class Line {
public:
    // `folder` is the current folder in Windows form; inside paths it reads
    // as "<cwd>", so that both platforms print the same text for it.
    Line(std::string_view name, std::u16string_view folder);

    Line& Number(std::string_view label, long long value);
    // The last-error code, under the label "error".
    Line& Error(DWORD code);
    Line& Bytes(std::string_view label, std::string_view bytes);
    Line& Units(std::string_view label, std::u16string_view units);
    Line& Path(std::string_view label, std::u16string_view path);

    const std::string& Text() const { return m_text; }

private:
    void Label(std::string_view label);

    std::string m_text;
    std::u16string m_folder;
};

struct Case {
    std::string name;
    std::function<void(Line&)> run;
};

// Adds a case "PREFIX<row name>" for every row of `table`, run by `run(row, line)`.
template <typename Table, typename Run>
void AddCases(std::vector<Case>& cases, std::string_view prefix, const Table& table, Run run) {
    for (const auto& row : table) {
        cases.push_back({std::string(prefix) + row.name, [&row, run](Line& line) { run(row, line); }});
    }
}

// The groups of cases, one per area of the Windows API.
std::vector<Case> ProfileCases();
std::vector<Case> TextCases();
std::vector<Case> FileCases();
std::vector<Case> EventCases();
std::vector<Case> PipeCases();
std::vector<Case> RegistryCases();

}  // namespace conformance
