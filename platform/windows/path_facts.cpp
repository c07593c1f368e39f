// The standard library's file-system calls, which take Windows' own UTF-16
// names, stand in for the POSIX ones here.
#include "platform/path_facts.h"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace platform {
namespace {

std::filesystem::path NativePath(const std::string& path) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}

std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::size_t RootLength(std::string_view path) {
    const auto isLetter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (path.size() >= 3 && isLetter(path[0]) && path[1] == ':' && path[2] == '/') {
        return 3;
    }
    // "//server/share/": both names must be there, or it is no root at all.
    if (!path.starts_with("//")) {
        return 0;
    }
    const std::size_t server = path.find('/', 2);
    if (server == std::string_view::npos || server == 2) {
        return 0;
    }
    const std::size_t share = path.find('/', server + 1);
    if (share == server + 1) {
        return 0;
    }
    return share == std::string_view::npos ? 0 : share + 1;
}

std::optional<std::string> RealPath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(NativePath(path), error);
    return error ? std::nullopt : std::optional(Utf8Path(real));
}

bool IsFolder(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_directory(NativePath(path), error);
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(NativePath(path), error);
}

}  // namespace platform
