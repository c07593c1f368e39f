// The registry, read only, kept in a text file in the format of a registry
// export (what regedit writes and reads). Every key open reads the file anew,
// so an edit is seen at the next open; the open key holds the values of its
// key as they stood then.
//
// The file is $TARNWICK_REGISTRY, else registry.reg in the configuration
// folder (see ConfigFolder).
// A missing file is an empty registry. Lines that do not parse are skipped;
// deletions of whole keys ("[-KEY]") are not applied, their values are ignored.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "kernel_object.h"
#include "platform/posix.h"
#include "platform/registry_file.h"
#include "platform/utf.h"
#include "settings_file.h"

namespace platform {
namespace {

// Whatever lies beyond this is not a settings file a person wrote.
constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// Names compare as Windows compares them: without regard to letter case.
// Only ASCII letters are folded.
std::u16string Folded(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out) {
        if (c >= u'a' && c <= u'z') {
            c = static_cast<char16_t>(c - u'a' + u'A');
        }
    }
    return out;
}

class RegistryKey : public KernelObject {
public:
    explicit RegistryKey(std::map<std::u16string, RegistryValue> values) : m_values(std::move(values)) {}
    const RegistryValue* Find(std::u16string_view name) const {
        const auto found = m_values.find(Folded(name));
        return found == m_values.end() ? nullptr : &found->second;
    }

private:
    std::map<std::u16string, RegistryValue> m_values;  // by folded name
};

std::string RegistryFileName() {
    if (const char* chosen = std::getenv("TARNWICK_REGISTRY"); chosen != nullptr && *chosen != '\0') {
        return chosen;
    }
    const std::string folder = ConfigFolder();
    return folder.empty() ? std::string() : folder + "/registry.reg";
}

// At most kMaxFileBytes of a regular file; what cannot be read (a pipe or a
// device, which might never end, too) reads as an empty registry.
std::string ReadRegistryFile(const std::string& fileName) {
    if (fileName.empty()) {
        return {};
    }
    auto file = ReadSettingsFile(fileName, kMaxFileBytes, Beyond::Cut);
    return file ? std::move(file->bytes) : std::string();
}

// regedit writes UTF-16LE with a byte-order mark; people write UTF-8.
std::u16string DecodeFile(const std::string& bytes) {
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        return platform::Utf16FromLittleEndian(std::string_view(bytes).substr(2));
    }
    std::string_view utf8(bytes);
    if (utf8.starts_with("\xEF\xBB\xBF")) {
        utf8.remove_prefix(3);
    }
    return platform::Utf16(utf8);
}

std::u16string_view Trimmed(std::u16string_view text) { return TrimBlanks(text); }

// Splits the text into logical lines: a line ending in a backslash goes on
// in the next one (long hex values are written that way).
class LineReader {
public:
    explicit LineReader(std::u16string_view text) : m_rest(text) {}

    std::optional<std::u16string> Next() {
        if (m_done) {
            return std::nullopt;
        }
        m_lineNumber = m_taken + 1;
        std::u16string line(Trimmed(TakePhysicalLine()));
        while (!line.empty() && line.back() == u'\\' && !m_done) {
            line.pop_back();
            line += Trimmed(TakePhysicalLine());
        }
        return line;
    }

    // The number (from 1) of the physical line where the last logical line began.
    std::size_t LineNumber() const { return m_lineNumber; }

private:
    std::u16string_view TakePhysicalLine() {
        ++m_taken;
        const auto end = m_rest.find(u'\n');
        std::u16string_view line = m_rest.substr(0, end);
        if (end == std::u16string_view::npos) {
            m_done = true;
            m_rest = {};
        } else {
            m_rest.remove_prefix(end + 1);
        }
        return line;
    }

    std::u16string_view m_rest;
    bool m_done = false;
    std::size_t m_taken = 0;
    std::size_t m_lineNumber = 0;
};

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<std::uint32_t> ParseHex(std::u16string_view text, std::size_t maxDigits) {
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (char16_t c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// A quoted text at the start of `text`, with \\ and \" escapes; `text` is
// advanced past the closing quote.
std::optional<std::u16string> ParseQuoted(std::u16string_view& text) {
    if (text.empty() || text.front() != u'"') {
        return std::nullopt;
    }
    std::u16string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c == u'"') {
            text.remove_prefix(i + 1);
            return out;
        }
        if (c == u'\\' && i + 1 < text.size() && (text[i + 1] == u'\\' || text[i + 1] == u'"')) {
            out += text[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

// Stored texts carry their terminator, as on Windows.
std::vector<BYTE> StoredText(std::u16string_view text) {
    const std::string bytes = platform::LittleEndianBytes(text);
    std::vector<BYTE> stored(bytes.begin(), bytes.end());
    stored.insert(stored.end(), {0, 0});
    return stored;
}

std::optional<std::vector<BYTE>> ParseHexBytes(std::u16string_view text) {
    std::vector<BYTE> bytes;
    text = Trimmed(text);
    while (!text.empty()) {
        const auto comma = text.find(u',');
        const auto byte = ParseHex(Trimmed(text.substr(0, comma)), 2);
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<BYTE>(*byte));
        if (comma == std::u16string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
        if (Trimmed(text).empty()) {
            return std::nullopt;  // a dangling comma
        }
    }
    return bytes;
}

// The data after "=": a quoted text, dword:, hex: or hex(N):.
std::optional<RegistryValue> ParseData(std::u16string_view data) {
    if (data.starts_with(u"\"")) {
        auto text = ParseQuoted(data);
        if (!text || !Trimmed(data).empty()) {
            return std::nullopt;
        }
        return RegistryValue{REG_SZ, StoredText(*text)};
    }
    if (data.starts_with(u"dword:")) {
        const auto number = ParseHex(Trimmed(data.substr(6)), 8);
        if (!number) {
            return std::nullopt;
        }
        std::vector<BYTE> bytes;
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<BYTE>(*number >> shift));
        }
        return RegistryValue{REG_DWORD, std::move(bytes)};
    }
    DWORD type = REG_BINARY;
    if (data.starts_with(u"hex(")) {
        const auto close = data.find(u"):");
        const auto number = close == std::u16string_view::npos ? std::nullopt : ParseHex(data.substr(4, close - 4), 8);
        if (!number) {
            return std::nullopt;
        }
        type = *number;
        data.remove_prefix(close + 2);
    } else if (data.starts_with(u"hex:")) {
        data.remove_prefix(4);
    } else {
        return std::nullopt;
    }
    auto bytes = ParseHexBytes(data);
    if (!bytes) {
        return std::nullopt;
    }
    return RegistryValue{type, std::move(*bytes)};
}

// Applies one value line ("Name"=data, @=data or "Name"=-) to `values`.
// A line that does not parse changes nothing; the result says why.
const char* ApplyValueLine(std::u16string_view line, std::map<std::u16string, RegistryValue>& values) {
    std::u16string name;
    if (line.starts_with(u"@")) {
        line.remove_prefix(1);
    } else if (auto quoted = ParseQuoted(line)) {
        name = std::move(*quoted);
    } else {
        return "a value line starts with a quoted name or @";
    }
    line = Trimmed(line);
    if (!line.starts_with(u"=")) {
        return "the value name is not followed by =";
    }
    line = Trimmed(line.substr(1));
    if (line == u"-") {
        values.erase(Folded(name));
    } else if (auto value = ParseData(line)) {
        values[Folded(name)] = std::move(*value);
    } else {
        return "the value data is neither a quoted text nor dword:, hex: or hex(N): data";
    }
    return nullptr;
}

std::u16string_view RootName(HKEY root) {
    if (root == HKEY_CURRENT_USER) {
        return u"HKEY_CURRENT_USER";
    }
    if (root == HKEY_LOCAL_MACHINE) {
        return u"HKEY_LOCAL_MACHINE";
    }
    return {};
}

bool IsHeader(std::u16string_view line) {
    return line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4";
}

// Reads the registry file and finds the key `fullName` (root name, backslash,
// path; folded). A key exists when it has a section of its own or one of a
// key below it.
std::optional<std::map<std::u16string, RegistryValue>> LoadKey(const std::u16string& fullName) {
    const std::u16string text = DecodeFile(ReadRegistryFile(RegistryFileName()));
    LineReader lines(text);
    const auto header = lines.Next();
    if (!header || !IsHeader(*header)) {
        return std::nullopt;
    }
    std::map<std::u16string, RegistryValue> values;
    bool exists = false;
    bool inKey = false;
    while (auto line = lines.Next()) {
        if (line->empty() || line->front() == u';') {
            continue;
        }
        if (line->front() == u'[') {
            inKey = false;
            if (line->back() != u']' || line->starts_with(u"[-")) {
                continue;
            }
            const std::u16string section = Folded(std::u16string_view(*line).substr(1, line->size() - 2));
            if (section == fullName) {
                exists = inKey = true;
            } else if (section.starts_with(fullName) && section[fullName.size()] == u'\\') {
                exists = true;
            }
        } else if (inKey) {
            ApplyValueLine(*line, values);
        }
    }
    if (!exists) {
        return std::nullopt;
    }
    return values;
}

// Why a file that could not be read gives no values at all.
std::string UnreadableReason(DWORD error) {
    switch (error) {
    case ERROR_INVALID_DATA: return "is not a regular file";
    case ERROR_ACCESS_DENIED: return "may not be read";
    default: return "cannot be read (error " + std::to_string(error) + ")";
    }
}

}  // namespace

std::string RegistryFilePath() { return RegistryFileName(); }

std::optional<RegistryFileError> FirstRegistryFileError() {
    const std::string fileName = RegistryFileName();
    if (fileName.empty()) {
        return std::nullopt;
    }
    const auto file = ReadSettingsFile(fileName, kMaxFileBytes, Beyond::Cut);
    if (!file) {
        return RegistryFileError{0, UnreadableReason(GetLastError())};
    }
    const std::u16string text = DecodeFile(file->bytes);
    if (text.empty()) {
        return std::nullopt;
    }
    LineReader lines(text);
    const auto header = lines.Next();
    if (!header || !IsHeader(*header)) {
        return RegistryFileError{1, "the first line must be \"Windows Registry Editor Version 5.00\""};
    }
    std::map<std::u16string, RegistryValue> values;
    while (auto line = lines.Next()) {
        if (line->empty() || line->front() == u';') {
            continue;
        }
        const char* reason = nullptr;
        if (line->front() == u'[') {
            if (line->back() != u']') {
                reason = "a key line must end with ]";
            }
        } else {
            reason = ApplyValueLine(*line, values);
        }
        if (reason != nullptr) {
            return RegistryFileError{lines.LineNumber(), reason};
        }
    }
    return std::nullopt;
}

}  // namespace platform

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (platform::InjectedFailure(platform::Api::RegOpenKeyExW)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    const std::u16string_view rootName = platform::RootName(root);
    if (rootName.empty()) {
        return ERROR_INVALID_HANDLE;
    }
    // Like Windows, a key name may not start with a separator, and repeated
    // or trailing separators count as one or none.
    if (subKey != nullptr && *subKey == u'\\') {
        return ERROR_BAD_PATHNAME;
    }
    std::u16string fullName(rootName);
    if (subKey != nullptr && *subKey != u'\0') {
        fullName += u'\\';
        for (const char16_t* c = subKey; *c != u'\0'; ++c) {
            if (*c != u'\\' || fullName.back() != u'\\') {
                fullName += *c;
            }
        }
        if (fullName.back() == u'\\') {
            fullName.pop_back();
        }
    }
    auto values = platform::LoadKey(platform::Folded(fullName));
    if (!values) {
        if (subKey != nullptr && *subKey != u'\0') {
            return ERROR_FILE_NOT_FOUND;
        }
        values.emplace();  // the roots always exist
    }
    *result = static_cast<HKEY>(platform::RegisterHandle(std::make_shared<platform::RegistryKey>(std::move(*values))));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    if (platform::InjectedFailure(platform::Api::RegQueryValueExW)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (reserved != nullptr || (data != nullptr && dataBytes == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    const auto opened = platform::LookupHandleAs<platform::RegistryKey>(static_cast<HANDLE>(key));
    if (!opened) {
        return ERROR_INVALID_HANDLE;
    }
    const platform::RegistryValue* value = opened->Find(valueName != nullptr ? valueName : u"");
    if (value == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) {
        *type = value->type;
    }
    if (dataBytes == nullptr) {
        return ERROR_SUCCESS;
    }
    const auto size = static_cast<DWORD>(value->data.size());
    const DWORD room = *dataBytes;
    *dataBytes = size;
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (room < size) {
        return ERROR_MORE_DATA;
    }
    std::copy(value->data.begin(), value->data.end(), data);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    if (platform::InjectedFailure(platform::Api::RegCloseKey)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    return platform::LookupHandleAs<platform::RegistryKey>(static_cast<HANDLE>(key)) &&
                   platform::UnregisterHandle(static_cast<HANDLE>(key))
               ? ERROR_SUCCESS
               : ERROR_INVALID_HANDLE;
}
