// Private-profile (INI) files.
//
// The host's settings file is shared with other plugins, so a write changes
// the one line it must and keeps every other byte (other sections, comments,
// unknown lines, line endings, a byte-order mark). The new content goes to a
// temporary file in the same folder that is renamed over the old one, so a
// crash never leaves a half-written file. A file that cannot be read, or is
// not text, is never rewritten.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "errors.h"
#include "faults.h"

namespace {

constexpr std::size_t kMaximumFileBytes = 16 * 1024 * 1024;

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; };
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole file, or nothing with the reason in errno. A missing file reads
// as empty content with `exists` false.
struct FileContent {
    bool exists = false;
    std::string bytes;
};

std::optional<FileContent> ReadWholeFile(const char* path) {
    FileContent content;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return content;
        }
        return std::nullopt;
    }
    content.exists = true;
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        content.bytes.append(buffer, static_cast<std::size_t>(n));
        if (content.bytes.size() > kMaximumFileBytes) {
            close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
    }
    const int readError = errno;
    close(fd);
    if (n < 0) {
        errno = readError;
        return std::nullopt;
    }
    return content;
}

// One line of the file: where it starts, its text without the line break,
// and where the next line starts.
struct Line {
    std::size_t begin;
    std::string_view text;
    std::size_t next;
};

class IniDocument {
public:
    explicit IniDocument(std::string bytes) : m_bytes(std::move(bytes)) {
        std::size_t pos = m_bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (pos < m_bytes.size()) {
            const std::size_t end = m_bytes.find('\n', pos);
            const std::size_t lineEnd = end == std::string::npos ? m_bytes.size() : end;
            std::string_view text(m_bytes.data() + pos, lineEnd - pos);
            if (!text.empty() && text.back() == '\r') {
                text.remove_suffix(1);
            }
            m_lines.push_back({pos, text, end == std::string::npos ? m_bytes.size() : end + 1});
            pos = end == std::string::npos ? m_bytes.size() : end + 1;
        }
    }

    bool IsText() const { return m_bytes.find('\0') == std::string::npos; }

    std::optional<std::string_view> Find(std::string_view section, std::string_view key) const {
        const auto found = FindKeyLine(section, key);
        if (!found) {
            return std::nullopt;
        }
        std::string_view value = Trim(m_lines[*found].text.substr(m_lines[*found].text.find('=') + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }

    // The document with `key` of `section` set to `value`.
    std::string With(std::string_view section, std::string_view key, std::string_view value) const {
        const std::string eol = LineEnding();
        if (const auto keyLine = FindKeyLine(section, key)) {
            const Line& line = m_lines[*keyLine];
            const std::size_t keyStart = line.text.find_first_not_of(" \t");
            const std::string_view keyText = Trim(line.text.substr(0, line.text.find('=')));
            return Replace(line.begin, line.begin + line.text.size(),
                           std::string(line.text.substr(0, keyStart)) + std::string(keyText) + "=" +
                               std::string(value));
        }
        const std::string entry = std::string(key) + "=" + std::string(value) + eol;
        if (const auto header = FindSection(section)) {
            // After the last non-blank line of the section, so blank lines
            // that separate it from the next one stay where they are.
            std::size_t insertAt = m_lines[*header].next;
            for (std::size_t i = *header + 1; i < m_lines.size() && !IsSectionHeader(m_lines[i].text); ++i) {
                if (!Trim(m_lines[i].text).empty()) {
                    insertAt = m_lines[i].next;
                }
            }
            return Replace(insertAt, insertAt, NeedsBreakBefore(insertAt) ? eol + entry : entry);
        }
        std::string appended = NeedsBreakBefore(m_bytes.size()) ? eol : std::string();
        appended += "[" + std::string(section) + "]" + eol + entry;
        return Replace(m_bytes.size(), m_bytes.size(), appended);
    }

private:
    static bool IsSectionHeader(std::string_view text) {
        text = Trim(text);
        return text.size() >= 2 && text.front() == '[' && text.find(']') != std::string_view::npos;
    }

    static std::string_view SectionName(std::string_view text) {
        text = Trim(text);
        return Trim(text.substr(1, text.find(']') - 1));
    }

    std::optional<std::size_t> FindSection(std::string_view section) const {
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (IsSectionHeader(m_lines[i].text) && EqualsIgnoringAsciiCase(SectionName(m_lines[i].text), section)) {
                return i;
            }
        }
        return std::nullopt;
    }

    std::optional<std::size_t> FindKeyLine(std::string_view section, std::string_view key) const {
        const auto header = FindSection(section);
        if (!header) {
            return std::nullopt;
        }
        for (std::size_t i = *header + 1; i < m_lines.size() && !IsSectionHeader(m_lines[i].text); ++i) {
            const std::string_view text = m_lines[i].text;
            const std::size_t equals = text.find('=');
            const std::string_view trimmed = Trim(text);
            if (equals == std::string_view::npos || trimmed.empty() || trimmed.front() == ';' ||
                trimmed.front() == '#') {
                continue;
            }
            if (EqualsIgnoringAsciiCase(Trim(text.substr(0, equals)), key)) {
                return i;
            }
        }
        return std::nullopt;
    }

    // The file's own line ending, so an added line looks like its neighbours.
    std::string LineEnding() const {
        const std::size_t lf = m_bytes.find('\n');
        if (lf == std::string::npos) {
            return "\n";
        }
        return lf > 0 && m_bytes[lf - 1] == '\r' ? "\r\n" : "\n";
    }

    bool NeedsBreakBefore(std::size_t position) const {
        return position > 0 && m_bytes[position - 1] != '\n';
    }

    std::string Replace(std::size_t begin, std::size_t end, const std::string& replacement) const {
        std::string result;
        result.reserve(m_bytes.size() + replacement.size());
        result.append(m_bytes, 0, begin);
        result += replacement;
        result.append(m_bytes, end, std::string::npos);
        return result;
    }

    std::string m_bytes;
    std::vector<Line> m_lines;
};

// Writes `content` to a temporary file beside `path` and renames it over
// `path`; a symbolic link is followed so the link itself survives.
bool ReplaceFileAtomically(const char* path, const std::string& content, bool existed) {
    std::string target = path;
    if (existed) {
        char resolved[PATH_MAX];
        if (realpath(path, resolved) == nullptr) {
            return false;
        }
        target = resolved;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string temporary = folder + "/.tarnwick-ini-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    mode_t mode = 0644;
    struct stat info {};
    if (existed && stat(target.c_str(), &info) == 0) {
        mode = info.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    bool ok = fchmod(fd, mode) == 0;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        const ssize_t n = write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        written += ok ? static_cast<std::size_t>(n) : 0;
    }
    ok = ok && fsync(fd) == 0;
    const int writeError = errno;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = ok ? errno : writeError;
        unlink(temporary.c_str());
        errno = error;
        return false;
    }
    return true;
}

DWORD CopyOut(std::string_view value, LPSTR returned, DWORD size) {
    if (returned == nullptr || size == 0) {
        return 0;
    }
    const std::size_t count = value.size() < size - 1 ? value.size() : size - 1;
    std::memcpy(returned, value.data(), count);
    returned[count] = '\0';
    return static_cast<DWORD>(count);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned, DWORD size,
                               LPCSTR fileName) {
    const std::string_view fallback = defaultValue == nullptr ? std::string_view() : Trim(defaultValue);
    if (platform::InjectedFailure("GetPrivateProfileStringA")) {
        return CopyOut(fallback, returned, size);
    }
    // Listing sections or keys is not something this system asks for.
    if (section == nullptr || key == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CopyOut(fallback, returned, size);
    }
    const auto content = ReadWholeFile(fileName);
    if (!content || !content->exists) {
        SetLastError(content ? ERROR_FILE_NOT_FOUND : platform::ErrorFromErrno(errno));
        return CopyOut(fallback, returned, size);
    }
    const IniDocument document(content->bytes);
    const auto value = document.IsText() ? document.Find(section, key) : std::nullopt;
    SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return CopyOut(value ? *value : fallback, returned, size);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (platform::InjectedFailure("WritePrivateProfileStringA")) {
        return FALSE;
    }
    // Deleting keys or sections is not something this system asks for.
    if (section == nullptr || key == nullptr || value == nullptr || fileName == nullptr ||
        std::strpbrk(key, "=\r\n") != nullptr || std::strpbrk(value, "\r\n") != nullptr ||
        std::strpbrk(section, "[]\r\n") != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto content = ReadWholeFile(fileName);
    if (!content) {
        return platform::FailWithErrno();
    }
    const IniDocument document(content->bytes);
    if (!document.IsText()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (!ReplaceFileAtomically(fileName, document.With(section, key, value), content->exists)) {
        return platform::FailWithErrno();
    }
    return TRUE;
}
