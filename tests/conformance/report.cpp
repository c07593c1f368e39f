/*
 * Builds the text of one case by appending to a single string. A recorded value goes in as a label
 * followed by the value, and the recording methods return the line so that calls can be chained in
 * the order to be printed. Bytes and Units share the same quoting and escaping. Path first
 * shortens the current folder and then goes through Units.
 */
#include "tests/conformance/report.h"

#include <cstdio>

namespace conformance {
namespace {

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

bool Printable(unsigned value) { return value >= 0x20 && value < 0x7F; }

// A quote or a backslash is escaped with a backslash, so an escape sequence
// never stands for itself.
std::string Shown(unsigned value) {
    if (value == '"' || value == '\\') {
        return {'\\', static_cast<char>(value)};
    }
    return std::string(1, static_cast<char>(value));
}

}  // namespace

Line::Line(std::string_view name, std::u16string_view folder) : m_text(name), m_folder(folder) {}

void Line::Label(std::string_view label) {
    m_text += ' ';
    m_text += label;
    m_text += '=';
}

Line& Line::Number(std::string_view label, long long value) {
    Label(label);
    m_text += std::to_string(value);
    return *this;
}

Line& Line::Error(DWORD code) { return Number("error", code); }

Line& Line::Bytes(std::string_view label, std::string_view bytes) {
    Label(label);
    m_text += '"';
    for (const char c : bytes) {
        // Where char is signed, 0xC3 would otherwise turn negative and print as more than two
        // digits.
        const auto value = static_cast<unsigned char>(c);
        m_text += Printable(value) ? Shown(value) : "\\x" + Hex(value, 2);
    }
    m_text += '"';
    return *this;
}

Line& Line::Units(std::string_view label, std::u16string_view units) {
    Label(label);
    m_text += '"';
    for (const char16_t unit : units) {
        m_text += Printable(unit) ? Shown(unit) : "\\u" + Hex(unit, 4);
    }
    m_text += '"';
    return *this;
}

Line& Line::Path(std::string_view label, std::u16string_view path) {
    std::u16string shown(path);
    // An empty folder would match at every position and the loop would not end. The search resumes
    // 5 units on, the length of "<cwd>", so the inserted text is not searched again.
    if (!m_folder.empty()) {
        for (auto at = shown.find(m_folder); at != std::u16string::npos; at = shown.find(m_folder, at + 5)) {
            shown.replace(at, m_folder.size(), u"<cwd>");
        }
    }
    return Units(label, shown);
}

}  // namespace conformance
