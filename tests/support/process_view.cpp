#include "tests/support/process_view.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace tarnwick::test {

ScopedCurrentFolder::ScopedCurrentFolder(const std::string& folder)
    : m_previous(std::filesystem::current_path().string()) {
    std::filesystem::current_path(folder);
}

ScopedCurrentFolder::~ScopedCurrentFolder() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

pid_t SocketServerProcess(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) {
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t size = sizeof(peer);
    const bool found = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                       getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return found ? peer.pid : -1;
}

std::vector<std::string> OpenFilesOf(pid_t pid) {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        files.push_back(std::filesystem::read_symlink(entry.path(), error).string());
    }
    return files;
}

std::size_t InotifyWatchesOf(pid_t pid) {
    std::size_t watches = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
        std::ifstream info(entry.path());
        for (std::string line; std::getline(info, line);) {
            watches += line.starts_with("inotify wd:") ? 1 : 0;
        }
    }
    return watches;
}

}  // namespace tarnwick::test
