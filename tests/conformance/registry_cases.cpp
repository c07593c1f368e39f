// Reading the registry: opening keys and querying values of the key
// HKEY_CURRENT_USER\Software\TarnwickConformance that registry.reg holds
// (the test imports it for Windows and hands it to the layer).
#include <string>
#include <vector>

#include "tests/conformance/report.h"

namespace conformance {
namespace {

constexpr const char16_t* kKey = u"Software\\TarnwickConformance";

// Two lower-case digits for each byte, the high half first: 0x2A splits into 2 and 10 and gives
// "2a". A size of 0 gives an empty string.
std::string Hex(const BYTE* data, DWORD size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (DWORD i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 0xF];
    }
    return text;
}

struct OpenCase {
    const char* name;
    const char16_t* subKey;
};

// The paths are relative to HKEY_CURRENT_USER, so the empty one names that root.
const OpenCase kOpens[] = {
    {"existing", kKey},
    {"subkey", u"Software\\TarnwickConformance\\Sub"},
    {"other_case", u"SOFTWARE\\tarnwickconformance"},
    {"missing", u"Software\\TarnwickConformance\\None"},
    {"missing_parent", u"Software\\TarnwickNone\\Sub"},
    {"trailing_backslash", u"Software\\TarnwickConformance\\"},
    {"doubled_backslash", u"Software\\\\TarnwickConformance"},
    {"leading_backslash", u"\\Software\\TarnwickConformance"},
    {"root_itself", u""},
};

struct QueryCase {
    const char* name;
    const char16_t* value;  // nullptr: the key's default value
    DWORD bufferBytes;      // 0: the size query, without a buffer
};

// The sizes are in bytes and registry text is UTF-16, so 20 and 18 differ by a single unit.
const QueryCase kQueries[] = {
    {"dword", u"Number", 16},
    {"dword_size_query", u"Number", 0},
    {"dword_buffer_too_small", u"Number", 2},
    {"name_in_other_case", u"nUMBER", 16},
    {"text", u"Text", 64},
    {"text_buffer_exact", u"Text", 20},
    {"text_buffer_without_terminator", u"Text", 18},
    {"text_buffer_too_small", u"Text", 4},
    {"empty_text", u"Empty", 64},
    {"binary", u"Bytes", 64},
    {"qword", u"Big", 64},
    {"default_value", nullptr, 64},
    {"default_value_by_empty_name", u"", 64},
    {"missing_value", u"None", 64},
};

void RunOpen(const OpenCase& c, Line& line) {
    HKEY key = nullptr;
    const LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Wide(c.subKey), 0, KEY_QUERY_VALUE, &key);
    line.Number("status", status);
    // Only a successful open yields a handle, so only then is there one to close.
    if (status == ERROR_SUCCESS) {
        line.Number("closed", RegCloseKey(key));
    }
}

void RunQuery(const QueryCase& c, Line& line) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kKey), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        // Tells a registry without the test key apart from a value that is not found, which shows
        // in `status`.
        line.Bytes("key", "<missing>");
        return;
    }
    // No row may give more than 64 in bufferBytes, since that number is passed on as the room in
    // this buffer. The 0xEE filling, and 0xEEEE in `type` (printed as 61166), show what the call
    // left alone.
    std::vector<BYTE> data(64, 0xEE);
    DWORD type = 0xEEEE;
    // Goes in as the room in the buffer and comes back as the bytes stored, or as the bytes needed
    // when the room is too small or there is no buffer.
    DWORD size = c.bufferBytes;
    const LSTATUS status = RegQueryValueExW(key, c.value == nullptr ? nullptr : Wide(c.value), nullptr, &type,
                                            c.bufferBytes == 0 ? nullptr : data.data(), &size);
    line.Number("status", status).Number("type", type).Number("size", size);
    // A size query can succeed too, but it writes nothing to `data`; printing that would show the
    // filling as if it were the value.
    if (status == ERROR_SUCCESS && c.bufferBytes != 0) {
        line.Bytes("data", Hex(data.data(), size));
    }
    RegCloseKey(key);
}

const Case kOthers[] = {
    {"registry.query.closed_key",
     [](Line& line) {
         HKEY key = nullptr;
         line.Number("status", RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kKey), 0, KEY_QUERY_VALUE, &key));
         line.Number("closed", RegCloseKey(key));
         DWORD size = 0;
         // RegCloseKey takes the handle by value, so `key` still holds the old one and this query
         // goes through a closed handle.
         line.Number("status", RegQueryValueExW(key, Wide(u"Number"), nullptr, nullptr, nullptr, &size));
     }},
    {"registry.query.without_type_or_data",
     [](Line& line) {
         HKEY key = nullptr;
         line.Number("status", RegOpenKeyExW(HKEY_CURRENT_USER, Wide(kKey), 0, KEY_QUERY_VALUE, &key));
         // With type, data and size all null, the status is the whole answer.
         line.Number("status", RegQueryValueExW(key, Wide(u"Text"), nullptr, nullptr, nullptr, nullptr));
         RegCloseKey(key);
     }},
};

}  // namespace

std::vector<Case> RegistryCases() {
    std::vector<Case> cases;
    AddCases(cases, "registry.open.", kOpens, RunOpen);
    AddCases(cases, "registry.query.", kQueries, RunQuery);
    // These cases already carry their full names, so they are added without a prefix.
    cases.insert(cases.end(), std::begin(kOthers), std::end(kOthers));
    return cases;
}

}  // namespace conformance
