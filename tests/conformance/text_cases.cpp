// Code-page conversions between UTF-8 (and the ANSI code page) and UTF-16.
#include <string>
#include <string_view>
#include <vector>

#include "tests/conformance/report.h"

namespace conformance {
namespace {

using namespace std::string_view_literals;

// Source lengths: the whole text, or up to and with its terminator.
constexpr int kWhole = -2;
// The value the API itself takes for a terminated source, so it is passed on unchanged; kWhole is
// known only here, and Length replaces it.
constexpr int kTerminated = -1;

struct ToWideCase {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string_view source;
    int sourceLength;  // kWhole, kTerminated or a count of bytes
    int targetUnits;   // 0 asks for the size needed
};

// The sv suffix keeps the length, so embedded_nul has 3 bytes and is not cut at its NUL. Literals
// are split where a hex digit follows an escape, because \xFFb would be read as one escape. In
// size_query the source has 7 bytes, for characters of 1, 1 and 2 units, 4 in all.
const ToWideCase kToWide[] = {
    {"ascii", CP_UTF8, 0, "abc"sv, kWhole, 16},
    {"ascii_terminated", CP_UTF8, 0, "abc"sv, kTerminated, 16},
    {"size_query", CP_UTF8, 0, "a\xC3\xA9\xF0\x9F\x98\x80"sv, kWhole, 0},
    {"size_query_terminated", CP_UTF8, 0, "abc"sv, kTerminated, 0},
    {"two_and_three_bytes", CP_UTF8, 0, "\xC3\xA9\xE2\x82\xAC"sv, kWhole, 16},
    {"four_bytes_to_surrogates", CP_UTF8, 0, "\xF0\x9F\x98\x80"sv, kWhole, 16},
    {"buffer_too_small", CP_UTF8, 0, "abcdef"sv, kWhole, 3},
    {"buffer_too_small_for_pair", CP_UTF8, 0, "a\xF0\x9F\x98\x80"sv, kWhole, 2},
    {"buffer_exact", CP_UTF8, 0, "abc"sv, kWhole, 3},
    {"terminator_does_not_fit", CP_UTF8, 0, "abc"sv, kTerminated, 3},
    {"invalid_byte", CP_UTF8, 0,
     "a\xFF"
     "b"sv,
     kWhole, 16},
    {"invalid_byte_strict", CP_UTF8, MB_ERR_INVALID_CHARS,
     "a\xFF"
     "b"sv,
     kWhole, 16},
    {"invalid_byte_strict_size_query", CP_UTF8, MB_ERR_INVALID_CHARS,
     "a\xFF"
     "b"sv,
     kWhole, 0},
    {"overlong", CP_UTF8, 0, "\xC0\xAF"sv, kWhole, 16},
    {"overlong_strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF"sv, kWhole, 16},
    {"encoded_surrogate", CP_UTF8, 0, "\xED\xA0\x80"sv, kWhole, 16},
    {"encoded_surrogate_strict", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80"sv, kWhole, 16},
    {"cut_sequence_at_end", CP_UTF8, 0, "a\xE2\x82"sv, kWhole, 16},
    {"cut_sequence_at_end_strict", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xE2\x82"sv, kWhole, 16},
    {"cut_sequence_before_ascii", CP_UTF8, 0,
     "\xE2\x82"
     "a"sv,
     kWhole, 16},
    {"beyond_unicode", CP_UTF8, 0, "\xF4\x90\x80\x80"sv, kWhole, 16},
    {"embedded_nul", CP_UTF8, 0, "a\0b"sv, kWhole, 16},
    {"empty_source", CP_UTF8, 0, ""sv, kWhole, 16},
    {"ansi_ascii", CP_ACP, 0, "plain.txt"sv, kTerminated, 32},
};

struct ToBytesCase {
    const char* name;
    DWORD flags;
    std::u16string_view source;
    int sourceLength;
    int targetBytes;
};

const ToBytesCase kToBytes[] = {
    {"ascii", 0, u"abc"sv, kWhole, 16},
    {"ascii_terminated", 0, u"abc"sv, kTerminated, 16},
    {"size_query", 0, u"a\u00E9\u20AC\U0001F600"sv, kWhole, 0},
    {"bmp_and_pair", 0, u"\u00E9\u20AC\U0001F600"sv, kWhole, 16},
    {"buffer_too_small", 0, u"abcdef"sv, kWhole, 3},
    {"buffer_cuts_sequence", 0, u"a\u20AC"sv, kWhole, 2},
    {"buffer_exact", 0, u"a\u20AC"sv, kWhole, 4},
    {"lone_high_surrogate", 0,
     u"a\xD83D"
     u"b"sv,
     kWhole, 16},
    {"lone_high_surrogate_strict", WC_ERR_INVALID_CHARS,
     u"a\xD83D"
     u"b"sv,
     kWhole, 16},
    {"lone_low_surrogate", 0,
     u"a\xDE00"
     u"b"sv,
     kWhole, 16},
    {"lone_low_surrogate_strict", WC_ERR_INVALID_CHARS,
     u"a\xDE00"
     u"b"sv,
     kWhole, 16},
    {"reversed_pair", 0, u"\xDE00\xD83D"sv, kWhole, 16},
    {"high_surrogate_at_end", 0, u"a\xD83D"sv, kWhole, 16},
    {"high_surrogate_at_end_strict_size_query", WC_ERR_INVALID_CHARS, u"a\xD83D"sv, kWhole, 0},
    {"embedded_nul", 0, u"a\0b"sv, kWhole, 16},
    {"empty_source", 0, u""sv, kWhole, 16},
};

// For "abc", kWhole becomes 3, which leaves the terminator out, while -1 stays -1. An empty text
// with kWhole becomes 0, a length that the conversions refuse.
int Length(int sourceLength, std::size_t size) {
    return sourceLength == kWhole ? static_cast<int>(size) : sourceLength;
}

void RunToWide(const ToWideCase& c, Line& line) {
    // The source stays terminated for the cases that pass -1.
    const std::string source(c.source);
    // The '#' filling would show if the call counted more units than it wrote.
    std::u16string target(16, u'#');
    const int result = MultiByteToWideChar(c.codePage, c.flags, source.c_str(), Length(c.sourceLength, source.size()),
                                           c.targetUnits == 0 ? nullptr : Wide(target.data()), c.targetUnits);
    line.Number("result", result);
    if (result == 0) {
        line.Error(GetLastError());
    } else if (c.targetUnits != 0) {
        line.Units("text", std::u16string_view(target).substr(0, static_cast<std::size_t>(result)));
    }
}

// Mirrors RunToWide in the other direction, with the code page fixed to UTF-8. The default
// character and the flag for its use stay null here, so that the call is not refused on their
// account.
void RunToBytes(const ToBytesCase& c, Line& line) {
    const std::u16string source(c.source);
    std::string target(16, '#');
    const int result =
        WideCharToMultiByte(CP_UTF8, c.flags, Wide(source.c_str()), Length(c.sourceLength, source.size()),
                            c.targetBytes == 0 ? nullptr : target.data(), c.targetBytes, nullptr, nullptr);
    line.Number("result", result);
    if (result == 0) {
        line.Error(GetLastError());
    } else if (c.targetBytes != 0) {
        line.Bytes("text", std::string_view(target).substr(0, static_cast<std::size_t>(result)));
    }
}

// UTF-8 has no default character: asking for one, or whether it was used, is
// refused.
void RunDefaultCharacter(bool ask, Line& line) {
    const char16_t source[] = u"a";
    char target[8];
    const char fallback = '?';
    BOOL used = FALSE;
    // The length of 1 leaves the terminator out. Exactly one of the last two pointers is set, the
    // default character when `ask` is true and the used flag when it is false, so each is tried by
    // itself.
    const int result = WideCharToMultiByte(CP_UTF8, 0, Wide(source), 1, target, sizeof target,
                                           ask ? &fallback : nullptr, ask ? nullptr : &used);
    line.Number("result", result);
    if (result == 0) {
        line.Error(GetLastError());
    }
}

}  // namespace

std::vector<Case> TextCases() {
    std::vector<Case> cases;
    AddCases(cases, "text.to_utf16.", kToWide, RunToWide);
    AddCases(cases, "text.to_utf8.", kToBytes, RunToBytes);
    // These two cases have no table; each lambda fixes `ask` itself and so refers to no row.
    cases.push_back({"text.to_utf8.default_character", [](Line& line) { RunDefaultCharacter(true, line); }});
    cases.push_back({"text.to_utf8.default_character_used", [](Line& line) { RunDefaultCharacter(false, line); }});
    return cases;
}

}  // namespace conformance
