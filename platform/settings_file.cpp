/*
 * Reads files whole up to a limit and replaces them by way of a temporary file in the same folder.
 * The content and stat data from a read are what MayReplace and StillAsRead later judge the target
 * by. A TemporaryFile is filled and synced by Write, then renamed or swapped into place; a name it
 * still holds at destruction is unlinked. Reads report failure through the last error, Write and
 * the renames through errno.
 */
#include "settings_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "errors.h"
#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {

std::optional<SettingsFile> ReadSettingsFile(const std::string& path, std::size_t limit, Beyond beyond) {
    const UniqueFd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) {
            return SettingsFile{};
        }
        FailWithErrno();
        return std::nullopt;
    }
    return ReadOpenSettingsFile(fd.Get(), limit, beyond);
}

std::optional<SettingsFile> ReadOpenSettingsFile(int fd, std::size_t limit, Beyond beyond) {
    SettingsFile file;
    // Asking the descriptor, not the path, describes the very file that is read, even if the name
    // is given to another meanwhile.
    if (sys::Fstat(fd, &file.info) != 0) {
        FailWithErrno();
        return std::nullopt;
    }
    if (!S_ISREG(file.info.st_mode) ||
        (beyond == Beyond::Refuse && static_cast<std::uintmax_t>(file.info.st_size) > limit)) {
        SetLastError(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    file.exists = true;
    char buffer[65536];
    for (;;) {
        // One byte beyond the limit tells a file that grew while being read.
        const ssize_t n = sys::Read(fd, buffer, std::min(sizeof buffer, limit + 1 - file.bytes.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            FailWithErrno();
            return std::nullopt;
        }
        if (n == 0) {
            return file;
        }
        file.bytes.append(buffer, static_cast<std::size_t>(n));
        // Past this check the size is at most `limit`, so the next read asks for at least one byte
        // and a result of 0 means the end of the file. With a limit of 10, ten bytes are accepted
        // once that extra read finds nothing.
        if (file.bytes.size() > limit) {
            if (beyond == Beyond::Cut) {
                file.bytes.resize(limit);
                return file;
            }
            SetLastError(ERROR_INVALID_DATA);
            return std::nullopt;
        }
    }
}

std::optional<std::string> WriteTarget(const std::string& path) {
    // Zeroed because lstat fills in nothing for a missing name, which must not pass for a link
    // below.
    struct stat info {};
    if (sys::Lstat(path.c_str(), &info) != 0 && errno != ENOENT) {
        FailWithErrno();
        return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {  // also a name not yet taken
        return path;
    }
    char resolved[PATH_MAX];
    if (sys::Realpath(path.c_str(), resolved) == nullptr) {
        // A link to nothing fails with ENOENT, reported here as denied access and not as a missing
        // file.
        SetLastError(errno == ENOENT ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
        return std::nullopt;
    }
    return std::string(resolved);
}

bool MayReplace(const std::string& target, const SettingsFile& content) {
    // The mode is tested as well as the access, since root may write even to a file of mode 0444.
    if (content.exists && (content.info.st_nlink > 1 || (content.info.st_mode & 0222) == 0 ||
                           sys::Faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

bool StillAsRead(const std::string& target, const SettingsFile& read, std::size_t limit) {
    // Device and inode reveal a file put in its place, the bytes an edit within the same file. A
    // file missing both times counts as unchanged.
    const auto now = ReadSettingsFile(target, limit, Beyond::Refuse);
    return now && now->exists == read.exists &&
           (!read.exists ||
            (now->info.st_dev == read.info.st_dev && now->info.st_ino == read.info.st_ino && now->bytes == read.bytes));
}

TemporaryFile::TemporaryFile(const std::string& beside, const std::string& prefix, mode_t mode) {
    const std::size_t slash = beside.rfind('/');
    // "conf/a.ini" gives "conf", "/a.ini" gives "/" and "a.ini" gives ".".
    m_name = slash == std::string::npos ? "." : beside.substr(0, slash == 0 ? 1 : slash);
    m_name += "/" + prefix + "XXXXXX";
    // The six X's are overwritten in m_name itself, which then holds the real name.
    m_fd = UniqueFd(sys::Mkstemp(m_name.data(), mode));
    if (!m_fd.Valid()) {
        // An empty name tells the destructor that there is nothing to unlink.
        m_name.clear();
    }
}

TemporaryFile::~TemporaryFile() {
    if (!m_name.empty()) {
        // Nothing more can be done about a temporary file that stays.
        (void)sys::Unlink(m_name.c_str());
    }
}

bool TemporaryFile::Write(const std::string& content, std::optional<mode_t> mode) {
    if (!m_fd.Valid() || (mode && sys::Fchmod(m_fd.Get(), *mode) != 0)) {
        return false;
    }
    for (std::size_t written = 0; written < content.size();) {
        const ssize_t n = sys::Write(m_fd.Get(), content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                errno = ENOSPC;  // a write that moves nothing has run out of room
            }
            return false;
        }
        // A write may take only a part: of 100 bytes with 60 taken, the next pass offers the other
        // 40.
        written += static_cast<std::size_t>(n);
    }
    // Synced before a rename, so that after a crash the target's name does not stand for content
    // that never reached the disk.
    return sys::Fsync(m_fd.Get()) == 0;
}

bool TemporaryFile::MoveTo(const std::string& target, bool replace) {
    // Closed even if the rename then fails, so Write has to come before this.
    m_fd.Reset();
    const bool moved = replace
                           ? sys::Rename(m_name.c_str(), target.c_str()) == 0
                           : sys::Renameat2(AT_FDCWD, m_name.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && !replace && errno == EINVAL) {
        // A file system without the flag: a second name for the file, then
        // the temporary one goes with the destructor.
        return sys::Link(m_name.c_str(), target.c_str()) == 0;
    }
    if (moved) {
        // The file now belongs to the target's name, and the destructor must leave the old name
        // alone.
        m_name.clear();
    }
    return moved;
}

bool TemporaryFile::SwapWith(const std::string& target) {
    m_fd.Reset();
    // The name is kept, since after a swap it stands for the displaced file, which Read returns
    // and the destructor removes.
    return sys::Renameat2(AT_FDCWD, m_name.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
}

std::optional<SettingsFile> TemporaryFile::Read(std::size_t limit) const {
    return ReadSettingsFile(m_name, limit, Beyond::Refuse);
}

}  // namespace platform
