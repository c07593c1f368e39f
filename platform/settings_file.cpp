#include "settings_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "errors.h"
#include "platform/unique_fd.h"
#include "syscalls.h"

namespace platform {

std::optional<SettingsFile> ReadSettingsFile(const std::string& path, std::size_t limit, Beyond beyond) {
    SettingsFile file;
    const UniqueFd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid() || sys::Fstat(fd.Get(), &file.info) != 0) {
        if (errno == ENOENT) {
            return SettingsFile{};
        }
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
        const ssize_t n = sys::Read(fd.Get(), buffer, std::min(sizeof buffer, limit + 1 - file.bytes.size()));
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

}  // namespace platform
