// Settings files: what a key reads as, and what a write leaves in the file.
#include <string>
#include <vector>

#include "tests/conformance/files.h"
#include "tests/conformance/report.h"

namespace conformance {
namespace {

// Left in place by a call that does not set the last error.
constexpr DWORD kUntouched = 0x5EED;

// Each row supplies the arguments of one GetPrivateProfileStringA call. `size` counts the
// terminator, so 5 leaves room for four characters.
struct ReadCase {
    const char* name;
    const char* content;  // nullptr: the file does not exist
    const char* section;
    const char* key;
    const char* fallback;
    DWORD size;
};

// Neighbouring rows often differ in one thing. value_cut_to_buffer offers ten characters to a
// buffer of 5, while value_just_fits offers four, which fill it exactly with the terminator. The
// two duplicate_section rows share one content and ask for a key of the first and of the second
// [s].
const ReadCase kReads[] = {
    {"plain", "[s]\nk=value\n", "s", "k", "d", 64},
    {"double_quotes", "[s]\nk=\"quoted value\"\n", "s", "k", "d", 64},
    {"single_quotes", "[s]\nk='quoted'\n", "s", "k", "d", 64},
    {"quote_at_start_only", "[s]\nk=\"open\n", "s", "k", "d", 64},
    {"quotes_inside", "[s]\nk=a \"b\" c\n", "s", "k", "d", 64},
    {"mixed_quotes", "[s]\nk=\"a'\n", "s", "k", "d", 64},
    {"spaces_around", "[s]\n  k  =  v w  \n", "s", "k", "d", 64},
    {"tabs_around", "[s]\n\tk\t=\tv\t\n", "s", "k", "d", 64},
    {"spaces_in_header", "[ s ]\nk=v\n", "s", "k", "d", 64},
    {"space_inside_key", "[s]\nmy key=v\n", "s", "my key", "d", 64},
    {"case_of_names", "[SeCtIoN]\nKeY=v\n", "section", "key", "d", 64},
    {"duplicate_key", "[s]\nk=first\nk=second\n", "s", "k", "d", 64},
    {"duplicate_section_first_key", "[s]\na=1\n[t]\nx=2\n[s]\nb=3\n", "s", "a", "d", 64},
    {"duplicate_section_second_key", "[s]\na=1\n[t]\nx=2\n[s]\nb=3\n", "s", "b", "d", 64},
    {"semicolon_comment", "[s]\n;k=commented\nk=v\n", "s", "k", "d", 64},
    {"key_named_like_comment", "[s]\n;k=commented\n", "s", ";k", "d", 64},
    {"comment_after_value", "[s]\nk=v ; note\n", "s", "k", "d", 64},
    {"key_in_other_section", "[t]\nk=v\n", "s", "k", "d", 64},
    {"key_before_any_section", "k=v\n[s]\n", "s", "k", "d", 64},
    {"line_without_equals", "[s]\nk\n", "s", "k", "d", 64},
    {"empty_value", "[s]\nk=\n", "s", "k", "d", 64},
    {"equals_in_value", "[s]\nk=a=b\n", "s", "k", "d", 64},
    {"missing_key", "[s]\nk=v\n", "s", "other", "fallback", 64},
    {"missing_section", "[s]\nk=v\n", "t", "k", "fallback", 64},
    {"missing_file", nullptr, "s", "k", "fallback", 64},
    {"fallback_with_spaces", "[s]\n", "s", "k", "  padded  ", 64},
    {"empty_fallback", "[s]\n", "s", "k", "", 64},
    {"value_cut_to_buffer", "[s]\nk=abcdefghij\n", "s", "k", "d", 5},
    {"value_just_fits", "[s]\nk=abcd\n", "s", "k", "d", 5},
    {"fallback_cut_to_buffer", "[s]\n", "s", "k", "abcdefghij", 5},
    {"buffer_of_one", "[s]\nk=abc\n", "s", "k", "d", 1},
    {"crlf_lines", "[s]\r\nk=v\r\nl=w\r\n", "s", "l", "d", 64},
    {"byte_order_mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "d", 64},
    {"no_final_newline", "[s]\nk=v", "s", "k", "d", 64},
    {"utf8_value", "[s]\nk=gr\xC3\xBC\xC3\x9F\n", "s", "k", "d", 64},
};

// An empty `content` differs from nullptr: "" creates a file of no bytes, as in empty_file, while
// nullptr creates none, as in new_file.
struct WriteCase {
    const char* name;
    const char* content;  // nullptr: the file does not exist yet
    const char* section;
    const char* key;
    const char* value;
};

// Windows writes its settings files with CRLF line breaks, so most files
// here have them; the "lf_" cases show what a file with Linux's own line
// breaks becomes.
const WriteCase kWrites[] = {
    {"new_key", "[s]\r\na=1\r\n", "s", "b", "2"},
    {"new_key_before_next_section", "[s]\r\na=1\r\n[t]\r\nx=1\r\n", "s", "b", "2"},
    {"new_section", "[s]\r\na=1\r\n", "t", "b", "2"},
    {"replace_value", "[s]\r\na=1\r\nb=2\r\n", "s", "a", "9"},
    {"replace_value_other_case", "[s]\r\nKey=1\r\n", "S", "key", "9"},
    {"replace_spaced_value", "[s]\r\n  a = 1 \r\n", "s", "a", "9"},
    {"replace_in_duplicate_key", "[s]\r\na=1\r\na=2\r\n", "s", "a", "9"},
    {"replace_in_second_section", "[s]\r\na=1\r\n[t]\r\na=2\r\n", "t", "a", "9"},
    {"no_final_newline", "[s]\r\na=1", "s", "b", "2"},
    {"comments_kept", "; top\r\n[s]\r\n; about a\r\na=1\r\n", "s", "a", "9"},
    {"value_with_spaces", "[s]\r\n", "s", "a", "x y "},
    {"value_with_leading_spaces", "[s]\r\n", "s", "a", " x"},
    {"empty_value", "[s]\r\na=1\r\n", "s", "a", ""},
    {"bom_new_key", "\xEF\xBB\xBF[s]\r\na=1\r\n", "s", "b", "2"},
    {"bom_new_section", "\xEF\xBB\xBF[s]\r\na=1\r\n", "t", "b", "2"},
    {"bom_replace", "\xEF\xBB\xBF[s]\r\na=1\r\n", "s", "a", "9"},
    {"new_file", nullptr, "s", "a", "1"},
    {"empty_file", "", "s", "a", "1"},
    {"lf_new_key", "[s]\na=1\n", "s", "b", "2"},
    {"lf_new_section", "[s]\na=1\n", "t", "b", "2"},
    {"lf_replace", "[s]\na=1\nb=2\n", "s", "a", "9"},
};

void RunRead(const ReadCase& c, Line& line) {
    // The prefix keeps these files apart from those of the write cases, since both tables have
    // rows named no_final_newline and empty_value.
    const std::string file = std::string("read_") + c.name + ".ini";
    if (c.content != nullptr) {
        WriteBytes(file, c.content);
    }
    // Filled with '#' so that a place the call did not write, such as a terminator left out, shows
    // in the report.
    std::string buffer(c.size, '#');
    SetLastError(kUntouched);
    // The full name matters: the profile functions look for a bare file name in the Windows
    // folder, not in the current one.
    const DWORD result =
        GetPrivateProfileStringA(c.section, c.key, c.fallback, buffer.data(), c.size, FullName(file).c_str());
    const DWORD error = GetLastError();
    // Shows the text and one byte more, its terminator, but never goes past the buffer. A result
    // of 5 for "value" with size 64 gives six bytes, printed as value\x00; a result of 4 with size
    // 5 gives all five.
    line.Number("result", result).Bytes("buffer", buffer.substr(0, result < c.size ? result + 1 : c.size));
    // The last error tells only that the file is missing.
    if (c.content == nullptr) {
        line.Error(error);
    }
}

// Makes the starting file, if the row has one, does a single write and then records the whole
// file, so that changes to other lines, to line breaks or to a byte order mark show as well as the
// new value.
void RunWrite(const WriteCase& c, Line& line) {
    const std::string file = std::string("write_") + c.name + ".ini";
    // Without content nothing is written beforehand and nothing is deleted, so new_file relies on
    // a folder that has no write_new_file.ini yet.
    if (c.content != nullptr) {
        WriteBytes(file, c.content);
    }
    SetLastError(kUntouched);
    const BOOL result = WritePrivateProfileStringA(c.section, c.key, c.value, FullName(file).c_str());
    line.Number("result", result);
    if (!result) {
        line.Error(GetLastError());
    }
    // Read even when the write failed. CR and LF print as \x0D\x0A, so a file with mixed line
    // breaks can be told from an even one.
    line.Bytes("file", ReadBytes(file));
}

}  // namespace

// The two prefixes keep equal row names apart, as in profile.read.empty_value and
// profile.write.empty_value.
std::vector<Case> ProfileCases() {
    std::vector<Case> cases;
    AddCases(cases, "profile.read.", kReads, RunRead);
    AddCases(cases, "profile.write.", kWrites, RunWrite);
    return cases;
}

}  // namespace conformance
