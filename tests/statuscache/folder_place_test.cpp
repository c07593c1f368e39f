// Where a folder lies, looked up on a real working copy and links into it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/testing.h"
#include "statuscache/folder_place.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache {
namespace {

using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;

// Expected paths are resolved too, as the temporary directory may itself lie behind a link.
// canonical throws if the path does not exist, so the case of the missing folder is spelled
// without it.
std::string Real(const std::string& path) { return std::filesystem::canonical(path).string(); }

TEST(FolderPlace, NamesTheRealFolderAndTheWorkingCopyThatHoldsIt) {
    SvnSandbox s;
    std::filesystem::create_directories(s.WcPath("sub/unversioned"));
    TempDir links;
    std::filesystem::create_directory_symlink(s.WcPath("sub"), links / "to-sub");
    const std::string wcRoot = Real(s.WorkingCopy());
    // Links are resolved anywhere in the path, not only at its end. A folder in the administrative
    // area or outside a working copy still gets its real name, but an empty root.
    const struct {
        std::string folder;
        std::string real;
        std::string wcRoot;
    } cases[] = {
        {s.WorkingCopy(), wcRoot, wcRoot},
        {s.WcPath("sub/unversioned"), wcRoot + "/sub/unversioned", wcRoot},
        {links / "to-sub", wcRoot + "/sub", wcRoot},
        {links / "to-sub/unversioned", wcRoot + "/sub/unversioned", wcRoot},
        // Gone: its own name, in the working copy that would hold it.
        {s.WcPath("gone/deeper"), s.WcPath("gone/deeper"), s.WorkingCopy()},
        {s.WcPath(".svn/pristine"), wcRoot + "/.svn/pristine", ""},
        {links.Path(), Real(links.Path()), ""},
    };
    for (const auto& c : cases) {
        const FolderPlace place = PlaceOf(c.folder);
        EXPECT_EQ(place.real, c.real) << c.folder;
        EXPECT_EQ(place.wcRoot, c.wcRoot) << c.folder;
    }
}

TEST(FolderPlace, AFolderWhoseLinksCannotBeResolvedKeepsItsName) {
    SvnSandbox s;
    TempDir links;
    std::filesystem::create_directory_symlink(s.WorkingCopy(), links / "to-wc");
    platform::testing::FaultScope faults;
    // Each realpath call fails while the scope lives. The count of one below shows that the lookup
    // did reach the call and did not try again.
    faults.Fail(platform::testing::Syscall::Realpath, EACCES);
    const FolderPlace place = PlaceOf(links / "to-wc");
    EXPECT_EQ(faults.Calls(platform::testing::Syscall::Realpath), 1u);
    EXPECT_EQ(place.real, links / "to-wc");
    // Its database is found through the link all the same.
    EXPECT_EQ(place.wcRoot, links / "to-wc");
}

TEST(FolderPlace, SpellsPathsInsideFolders) {
    EXPECT_EQ(ChildPath("/", "a"), "/a");
    EXPECT_EQ(ChildPath("/a/b", "c"), "/a/b/c");
    EXPECT_EQ(SplitPath("/a/b/c"), (std::pair<std::string, std::string>{"/a/b", "c"}));
    EXPECT_EQ(SplitPath("/a"), (std::pair<std::string, std::string>{"/", "a"}));
    // The root is its own parent, so a loop that climbs with SplitPath must stop at IsRootFolder
    // or it never ends. A bare name has an empty parent, which is not the root.
    EXPECT_EQ(SplitPath("/"), (std::pair<std::string, std::string>{"/", ""}));
    EXPECT_EQ(SplitPath("a"), (std::pair<std::string, std::string>{"", "a"}));
    EXPECT_TRUE(IsRootFolder("/"));
    EXPECT_FALSE(IsRootFolder("/a"));
    EXPECT_FALSE(IsRootFolder(""));
    EXPECT_TRUE(InAdministrativeArea("/wc/.svn"));
    EXPECT_TRUE(InAdministrativeArea("/wc/.svn/pristine/ab"));
    // Only a whole path component named .svn counts; a name that merely begins or ends with it is
    // an ordinary folder.
    EXPECT_FALSE(InAdministrativeArea("/wc/.svnkeep"));
    EXPECT_FALSE(InAdministrativeArea("/wc/a.svn"));
}

}  // namespace
}  // namespace tarnwick::statuscache
