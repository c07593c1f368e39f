// Private-profile (INI) files.
//
// The host's settings file is shared with other plugins, so a write changes
// the one line it must and keeps every other byte (other sections, comments,
// unknown lines, line endings, a byte-order mark). The new content goes to a
// temporary file in the same folder that is renamed over the old one, so a
// crash never leaves a half-written file, and only if the file still holds
// what was read, so another program's write in the meantime is not lost;
// what it writes in the moment between that last look and the rename is
// read from the old file afterwards and the change made again on top of it. A
// file that cannot be read, is not text, is not a regular file of a sensible
// size, or that a new file could not stand in for (read-only, hard-linked, a
// dangling link) is never rewritten.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "faults.h"
#include "platform/profile.h"
#include "platform/unique_fd.h"
#include "settings_file.h"
#include "syscalls.h"

namespace {

// Whatever lies beyond this is not a settings file a person wrote, and
// parsing it again for every key would cost seconds and much memory.
constexpr std::size_t kMaximumFileBytes = 1024 * 1024;
// Passes over a file that another program keeps changing before giving up.
constexpr int kWriteAttempts = 4;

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

std::string_view Trim(std::string_view text) { return platform::TrimBlanks(text); }

std::string_view TrimEnd(std::string_view text) { return platform::TrimTrailingBlanks(text); }

std::optional<platform::SettingsFile> ReadWholeFile(const std::string& path) {
    return platform::ReadSettingsFile(path, kMaximumFileBytes, platform::Beyond::Refuse);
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
        appended.append("[").append(section).append("]").append(eol).append(entry);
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

    bool NeedsBreakBefore(std::size_t position) const { return position > 0 && m_bytes[position - 1] != '\n'; }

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

// What a replacement came to. Done, the new file is in place; `overtaken`
// then holds what the file it replaced had come to hold when that was no
// longer what was read: another program wrote it after the last look, and
// the new file lacks that write.
struct Replacement {
    enum class Outcome { Done, FileChanged, Failed } outcome;
    std::optional<std::string> overtaken;
};

// Puts a new file of `content` in place of `target` in one step, unless the
// file changed since `read` was taken. The file may still change after the
// last look at it and before the new one takes its place; what it holds once
// it is out of the way is read then, so that nothing written in that moment
// is lost.
Replacement ReplaceIfUnchanged(const std::string& target, const platform::SettingsFile& read,
                               const std::string& content) {
    using Outcome = Replacement::Outcome;
    // A replacement keeps the permissions of the file it replaces; a new file
    // gets those that open gives any new file there (the umask, or the
    // folder's default ACL), never by changing the umask: that is the whole
    // process's, and other threads create files meanwhile.
    platform::TemporaryFile temporary(target, ".tarnwick-ini-", read.exists ? 0600 : 0666);
    const std::optional<mode_t> mode = read.exists ? std::optional<mode_t>(read.info.st_mode & 07777) : std::nullopt;
    if (!temporary.Write(content, mode)) {
        SetLastError(platform::ErrorFromErrno(errno));
        return {Outcome::Failed, {}};
    }
    if (!platform::StillAsRead(target, read, kMaximumFileBytes)) {
        return {Outcome::FileChanged, {}};
    }
    if (!read.exists) {
        if (temporary.MoveTo(target, false)) {
            return {Outcome::Done, {}};
        }
        if (errno == EEXIST) {
            return {Outcome::FileChanged, {}};
        }
        SetLastError(platform::ErrorFromErrno(errno));
        return {Outcome::Failed, {}};
    }
    // Where names cannot be swapped, the file that a rename replaces is
    // read through a descriptor taken now.
    const platform::UniqueFd replaced(platform::sys::Open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat replacedInfo {};
    if (!replaced.Valid() || platform::sys::Fstat(replaced.Get(), &replacedInfo) != 0 ||
        replacedInfo.st_dev != read.info.st_dev || replacedInfo.st_ino != read.info.st_ino) {
        return {Outcome::FileChanged, {}};
    }
    std::optional<platform::SettingsFile> old;
    if (temporary.SwapWith(target)) {
        old = temporary.Read(kMaximumFileBytes);
    } else if (errno == EINVAL && temporary.MoveTo(target, true)) {
        old = platform::ReadOpenSettingsFile(replaced.Get(), kMaximumFileBytes, platform::Beyond::Refuse);
    } else if (errno == ENOENT) {
        return {Outcome::FileChanged, {}};
    } else {
        SetLastError(platform::ErrorFromErrno(errno));
        return {Outcome::Failed, {}};
    }
    // An old file that can no longer be read is one nothing can be taken from.
    if (!old || old->bytes == read.bytes) {
        return {Outcome::Done, {}};
    }
    return {Outcome::Done, std::move(old->bytes)};
}

// `now` is what became of `was`: when it only has lines added at its end,
// the same lines added to `base`; else `now` itself, the whole of another
// program's write.
std::string Carried(const std::string& base, const std::string& was, const std::string& now) {
    return now.starts_with(was) ? base + now.substr(was.size()) : now;
}

bool ValidEntry(LPCSTR key, LPCSTR value) {
    return key != nullptr && value != nullptr && std::strpbrk(key, "=\r\n") == nullptr &&
           std::strpbrk(value, "\r\n") == nullptr;
}

BOOL WriteKeys(LPCSTR section, std::span<const platform::ProfileKey> keys, LPCSTR fileName) {
    // Another program's write that a replacement overtook: the file put in
    // place, and what the keys belong on instead.
    struct Overtaken {
        std::string inPlace;
        std::string base;
    };
    std::optional<Overtaken> overtaken;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
        const auto target = platform::WriteTarget(fileName);
        if (!target) {
            return FALSE;
        }
        const auto content = ReadWholeFile(*target);
        if (!content || !platform::MayReplace(*target, *content)) {
            return FALSE;
        }
        std::string base = overtaken ? Carried(overtaken->base, overtaken->inPlace, content->bytes) : content->bytes;
        if (!IniDocument(base).IsText()) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        std::string changed = base;
        for (const auto& entry : keys) {
            changed = IniDocument(std::move(changed)).With(section, entry.key, entry.value);
        }
        Replacement replacement = ReplaceIfUnchanged(*target, *content, changed);
        switch (replacement.outcome) {
        case Replacement::Outcome::Done:
            if (!replacement.overtaken) {
                return TRUE;
            }
            overtaken = Overtaken{std::move(changed), Carried(base, content->bytes, *replacement.overtaken)};
            break;
        case Replacement::Outcome::Failed: return FALSE;
        case Replacement::Outcome::FileChanged: break;
        }
    }
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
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
    // Like Windows, only the default's trailing blanks go.
    const std::string_view fallback = defaultValue == nullptr ? std::string_view() : TrimEnd(defaultValue);
    if (platform::InjectedFailure(platform::Api::GetPrivateProfileStringA)) {
        return CopyOut(fallback, returned, size);
    }
    // Listing sections or keys is not something this system asks for.
    if (section == nullptr || key == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CopyOut(fallback, returned, size);
    }
    const auto content = ReadWholeFile(fileName);
    if (!content || !content->exists) {
        if (content) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return CopyOut(fallback, returned, size);
    }
    const IniDocument document(content->bytes);
    const auto value = document.IsText() ? document.Find(section, key) : std::nullopt;
    SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    return CopyOut(value ? *value : fallback, returned, size);
}

// Deleting keys or sections is not something this system asks for.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
    if (platform::InjectedFailure(platform::Api::WritePrivateProfileStringA)) {
        return FALSE;
    }
    if (section == nullptr || fileName == nullptr || std::strpbrk(section, "[]\r\n") != nullptr ||
        !ValidEntry(key, value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const platform::ProfileKey entry{key, value};
    return WriteKeys(section, {&entry, 1}, fileName);
}

namespace platform {

BOOL WritePrivateProfileKeys(LPCSTR section, std::span<const ProfileKey> keys, LPCSTR fileName) {
    if (InjectedFailure(Api::WritePrivateProfileKeys)) {
        return FALSE;
    }
    if (section == nullptr || fileName == nullptr || std::strpbrk(section, "[]\r\n") != nullptr ||
        std::any_of(keys.begin(), keys.end(), [](const ProfileKey& k) { return !ValidEntry(k.key, k.value); })) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return WriteKeys(section, keys, fileName);
}

}  // namespace platform
