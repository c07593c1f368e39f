#include "platform/file_edit.h"

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/user_account.h"
#include "platform/windows.h"
#include "settings_file.h"
#include "syscalls.h"

namespace platform {
namespace {

// Passes over a file that other edits keep replacing while this one waits.
constexpr int kOpenAttempts = 16;
// Names tried for the copy of the old content before giving up.
constexpr int kCopyNames = 100;

std::string Reason(int error) { return std::generic_category().message(error); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// `path` open for reading when it is a regular file, without following a
// symbolic link put there since it was resolved. The open does not wait for
// a pipe's writer or a device.
UniqueFd OpenRegularFile(const std::string& path, struct stat& info, std::string& why) {
    UniqueFd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
    if (!fd.Valid() || sys::Fstat(fd.Get(), &info) != 0) {
        why = errno == ELOOP ? "it became a symbolic link meanwhile" : Reason(errno);
        return {};
    }
    if (!S_ISREG(info.st_mode)) {
        why = "it is not a regular file (a pipe, a device or a folder)";
        return {};
    }
    return fd;
}

// The whole content of the open file, of at most `limit` bytes.
std::optional<SettingsFile> ReadWhole(int fd, std::size_t limit, std::string& why) {
    auto read = ReadOpenSettingsFile(fd, limit, Beyond::Refuse);
    if (!read) {
        why = GetLastError() == ERROR_INVALID_DATA ? "it is larger than " + std::to_string(limit) + " bytes"
                                                   : Reason(errno);
    }
    return read;
}

}  // namespace

struct FileEdit::AsRead {
    SettingsFile file;
};

FileEdit::FileEdit(const std::string& path, std::size_t limit) : m_limit(limit) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        const auto target = WriteTarget(path);
        if (!target) {
            Fail(errno == ENOENT ? "it is a symbolic link to nothing" : Reason(errno));
            return;
        }
        m_target = *target;
        struct stat opened {};
        UniqueFd fd = OpenRegularFile(m_target, opened, m_error);
        if (!fd.Valid()) {
            return;
        }
        if (opened.st_uid != UserId()) {
            Fail("it belongs to another user (user id " + std::to_string(opened.st_uid) +
                 "), and a new file would belong to this one: run this as that user");
            return;
        }
        while (sys::Flock(fd.Get(), LOCK_EX) != 0) {
            if (errno != EINTR) {
                Fail("cannot lock it: " + Reason(errno));
                return;
            }
        }
        // The edit that held the lock may have put a new file in place.
        struct stat now {};
        if (sys::Lstat(m_target.c_str(), &now) != 0 || !SameFile(now, opened)) {
            continue;
        }
        auto read = ReadWhole(fd.Get(), limit, m_error);
        if (!read) {
            return;
        }
        if (!MayReplace(m_target, *read)) {
            Fail(read->info.st_nlink > 1 ? "it has other names (hard links), which a new file would split from it"
                                         : "it is read-only");
            return;
        }
        m_read = std::make_unique<AsRead>(AsRead{std::move(*read)});
        m_lock = std::move(fd);
        m_error.clear();
        return;
    }
    Fail("other programs kept replacing it");
}

FileEdit::~FileEdit() = default;

const std::string& FileEdit::Content() const {
    static const std::string kNothing;
    return m_read ? m_read->file.bytes : kNothing;
}

void FileEdit::Fail(const std::string& reason) { m_error = reason; }

std::optional<std::string> FileEdit::KeepCopy(const std::string& copyStem, const std::string& copyExtension) {
    const mode_t permissions = m_read->file.info.st_mode & 07777;
    TemporaryFile copy(m_target, ".tarnwick-copy-", 0600);
    if (!copy.Write(m_read->file.bytes, permissions)) {
        Fail("cannot keep a copy of it: " + Reason(errno));
        return std::nullopt;
    }
    for (int number = 1; number <= kCopyNames; ++number) {
        std::string name = m_target + copyStem;
        if (number > 1) {
            name += '-';
            name += std::to_string(number);
        }
        name += copyExtension;
        if (copy.MoveTo(name, false)) {
            return name;
        }
        if (errno != EEXIST) {
            Fail("cannot keep a copy of it as " + name + ": " + Reason(errno));
            return std::nullopt;
        }
    }
    Fail("cannot keep a copy of it: " + std::to_string(kCopyNames) + " names for it are taken");
    return std::nullopt;
}

std::optional<std::string> FileEdit::Replace(const std::string& content, const std::string& copyStem,
                                             const std::string& copyExtension) {
    if (!Ready()) {
        return std::nullopt;
    }
    TemporaryFile fresh(m_target, ".tarnwick-new-", 0600);
    if (!fresh.Write(content, m_read->file.info.st_mode & 07777)) {
        Fail("cannot write its new content beside it: " + Reason(errno));
        return std::nullopt;
    }
    const auto copy = KeepCopy(copyStem, copyExtension);
    if (!copy) {
        return std::nullopt;
    }
    const auto withdrawCopy = [&](const std::string& reason) {
        (void)sys::Unlink(copy->c_str());  // nothing more can be done about one that stays
        Fail(reason);
        return std::nullopt;
    };
    // A program that does not take turns may have written it meanwhile.
    if (!StillAsRead(m_target, m_read->file, m_limit)) {
        return withdrawCopy("another program changed it meanwhile: run this again");
    }
    if (!fresh.MoveTo(m_target, true)) {
        return withdrawCopy("cannot put its new content in place: " + Reason(errno));
    }
    return copy;
}

}  // namespace platform
