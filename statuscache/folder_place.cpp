#include "statuscache/folder_place.h"

#include <algorithm>
#include <string_view>

#include "platform/path_facts.h"

namespace tarnwick::statuscache {

std::string ChildPath(const std::string& folder, const std::string& name) {
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const std::size_t root = platform::RootLength(path);
    if (root > 0 && path.size() <= root) {
        return {path, ""};
    }
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {"", path};
    }
    if (slash < root) {
        return {path.substr(0, root), path.substr(root)};
    }
    return {path.substr(0, slash), path.substr(slash + 1)};
}

bool IsRootFolder(const std::string& path) { return !path.empty() && platform::RootLength(path) == path.size(); }

bool InAdministrativeArea(const std::string& path) {
    // Asked for every request, so the parts are looked at in place.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (std::string_view(path).substr(start, end - start) == ".svn") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool IsWcRoot(const std::string& path) { return platform::IsRegularFile(ChildPath(path, ".svn/wc.db")); }

// The library judges a folder reached through a link by the link's name: a
// link into a working copy hides the working copy's root from it and from a
// search upwards, and its answers for changed items there come and go. The
// folder's real name gives the answers its real path would get.
std::string RealFolder(const std::string& folder) { return platform::RealPath(folder).value_or(folder); }

std::string FindWcRoot(const std::string& folder) {
    for (std::string candidate = folder; !candidate.empty();) {
        if (IsWcRoot(candidate)) {
            return candidate;
        }
        auto [parent, name] = SplitPath(candidate);
        if (name.empty()) {
            break;
        }
        candidate = std::move(parent);
    }
    return {};
}

FolderPlace PlaceOf(const std::string& folder) {
    std::string real = RealFolder(folder);
    std::string wcRoot = InAdministrativeArea(real) ? std::string() : FindWcRoot(real);
    return {std::move(real), std::move(wcRoot)};
}

}  // namespace tarnwick::statuscache
