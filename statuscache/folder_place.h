// Paths as the status cache spells them (absolute, UTF-8, '/' between
// parts, beginning with the system's root: "/" on Linux, "C:/" or
// "//server/share/" on Windows), and where a folder lies: its real name and
// its working copy.
#pragma once

#include <string>
#include <utility>

namespace tarnwick::statuscache {

// The path of `name` in `folder` (a root included).
std::string ChildPath(const std::string& folder, const std::string& name);

// The folder that holds `path` and its name there: "/a/b/c" -> {"/a/b", "c"};
// "/a" -> {"/", "a"}; "/" -> {"/", ""}; on Windows "C:/a" -> {"C:/", "a"}.
std::pair<std::string, std::string> SplitPath(const std::string& path);

// Whether `path` is a root, which no folder holds.
bool IsRootFolder(const std::string& path);

// Whether `path` lies in (or is) an administrative area. Subversion reserves
// its name in every folder: nothing in there is versioned, and reading it
// must not count as a change.
bool InAdministrativeArea(const std::string& path);

// Whether the folder `path` is the root of a working copy: it holds the
// working copy's database.
bool IsWcRoot(const std::string& path);

// The folder's real name, links resolved; `folder` itself when it has none.
std::string RealFolder(const std::string& folder);

// The folder that holds ".svn/wc.db" for `folder`, searched upwards; empty
// when there is none.
std::string FindWcRoot(const std::string& folder);

// Where a folder lies: what a walk of it needs to know beforehand, and what
// tells whose changes concern it.
struct FolderPlace {
    // Its real name (see RealFolder), which is what a walk reads.
    std::string real;
    // The root of the working copy that holds `real`; empty for none, and
    // for the administrative area, which no working copy's walk shows.
    std::string wcRoot;
};

// Looks up where `folder` (an absolute path) lies.
FolderPlace PlaceOf(const std::string& folder);

}  // namespace tarnwick::statuscache
