// The host's settings file, as the plugin reads it at its start and
// completes the status words it lacks: the input is the file. Whatever it
// holds, the completed file keeps every line that is not one of the
// plugin's keys byte for byte, in its order; every word then reads back;
// and a second start finds nothing to write.
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows.h"
#include "plugin/status_names.h"
#include "tests/fuzz/fuzz_support.h"

namespace tarnwick::fuzz {
namespace {

constexpr std::size_t kStatusCodes = 14;
constexpr std::size_t kLongestWordBytes = 31 * 4;

// The plugin's keys, by status code from 1, as a user sees them in the file.
constexpr std::array<std::string_view, kStatusCodes> kKeys{
    "svn_wc_status_none",     "svn_wc_status_unversioned", "svn_wc_status_normal",   "svn_wc_status_added",
    "svn_wc_status_missing",  "svn_wc_status_deleted",     "svn_wc_status_replaced", "svn_wc_status_modified",
    "svn_wc_status_merged",   "svn_wc_status_conflicted",  "svn_wc_status_ignored",  "svn_wc_status_obstructed",
    "svn_wc_status_external", "svn_wc_status_incomplete",
};

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A line of a file: its text and its line break ("\n", "\r\n", or none at
// the end of the file).
struct Line {
    std::string_view text;
    std::string_view lineBreak;
};

std::vector<Line> Lines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back({text, {}});
            break;
        }
        const std::size_t breakStart = end > 0 && text[end - 1] == '\r' ? end - 1 : end;
        lines.push_back({text.substr(0, breakStart), text.substr(breakStart, end + 1 - breakStart)});
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The key of the plugin that `line` sets, if it sets one: its index, and
// the value as the file has it.
std::optional<std::pair<std::size_t, std::string_view>> OurKey(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        if (SameIgnoringAsciiCase(Trim(line.substr(0, equals)), kKeys[i])) {
            return std::pair(i, Trim(line.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

std::uint8_t Code(std::size_t keyIndex) { return static_cast<std::uint8_t>(keyIndex + 1); }

bool EmptyValue(std::string_view value) { return value.empty() || value == "\"\"" || value == "''"; }

class SettingsFile {
public:
    SettingsFile() : m_path(m_folder / "wdx.ini") {}

    void Check(Bytes input) {
        WriteFileOrAbort(m_path, input);
        LoadStatusNames(m_path.c_str());
        const std::string before(reinterpret_cast<const char*>(input.data()), input.size());
        const std::string after = ReadFileOrAbort(m_path);
        if (before.find('\0') != std::string::npos) {
            // Not text: never rewritten.
            FUZZ_CHECK(after == before);
            return;
        }
        CheckKept(before, after);
        for (std::size_t i = 0; i < kKeys.size(); ++i) {
            const char* word = StatusName(Code(i));
            FUZZ_CHECK(*word != '\0' && std::strlen(word) <= kLongestWordBytes);
            char stored[256] = {};
            FUZZ_CHECK(GetPrivateProfileStringA("Tarnwick", std::string(kKeys[i]).c_str(), "", stored, sizeof stored,
                                                m_path.c_str()) > 0);
        }
        LoadStatusNames(m_path.c_str());
        FUZZ_CHECK(ReadFileOrAbort(m_path) == after);
    }

private:
    // Walks both files line by line: a line of `before` is in `after` as it
    // was (the last one may have gained a line break), or it is one of the
    // plugin's keys without a value and holds the plugin's word now; what
    // `after` has besides are the plugin's section header and its keys with
    // their words.
    void CheckKept(std::string_view before, std::string_view after) const {
        const auto old = Lines(before);
        const auto now = Lines(after);
        std::size_t o = 0;
        std::size_t n = 0;
        const auto sameBreak = [&] {
            return now[n].lineBreak == old[o].lineBreak || (o + 1 == old.size() && old[o].lineBreak.empty());
        };
        // A carriage return that ended the last line reads as part of the
        // break it gained.
        const auto gainedCrLf = [&] {
            return o + 1 == old.size() && old[o].lineBreak.empty() &&
                   std::string(now[n].text) + std::string(now[n].lineBreak) == std::string(old[o].text) + "\n";
        };
        const auto kept = [&] {
            return o < old.size() && ((now[n].text == old[o].text && sameBreak()) || gainedCrLf());
        };
        for (; n < now.size(); ++n) {
            if (kept()) {
                ++o;
                continue;
            }
            const auto written = OurKey(now[n].text);
            FUZZ_CHECK(now[n].text == "[Tarnwick]" || (written && written->second == StatusName(Code(written->first))));
            if (const auto completed = o < old.size() ? OurKey(old[o].text) : std::nullopt;
                completed && EmptyValue(completed->second) && written && written->first == completed->first &&
                sameBreak()) {
                ++o;
            }
        }
        FUZZ_CHECK(o == old.size());
    }

    ScratchFolder m_folder;
    std::string m_path;
};

SettingsFile& TheFile() {
    static SettingsFile file;
    return file;
}

}  // namespace
}  // namespace tarnwick::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tarnwick::fuzz::TheFile().Check({data, size});
    return 0;
}
