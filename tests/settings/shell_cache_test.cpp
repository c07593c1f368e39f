#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing.h"
#include "settings/shell_cache.h"
#include "settings/working_copy_query.h"
#include "tests/settings/registry_test_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using platform::testing::ManualClock;
using tarnwick::ShellCache;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;
using tarnwick::test::WriteTortoiseSettings;

TEST(ShellCache, BlockStatusIsReadAtFirstUseThenAtMostEvery2000Ms) {
    ManualClock clock;
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n");
    ShellCache cache;
    EXPECT_EQ(cache.ReadBlockStatus(), 1u);
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000000\n");
    clock.Advance(2000);
    EXPECT_EQ(cache.ReadBlockStatus(), 1u);
    clock.Advance(1);
    EXPECT_EQ(cache.ReadBlockStatus(), 0u);
    WriteTortoiseSettings("\"BlockStatus\"=dword:00000001\n");
    clock.Advance(2000);
    EXPECT_EQ(cache.ReadBlockStatus(), 0u);  // 2000 ms after the last forced read
    clock.Advance(1);
    EXPECT_EQ(cache.ReadBlockStatus(), 1u);
}

TEST(ShellCache, BlockStatusWithoutAValueIsZero) {
    tarnwick::test::WriteRegistry("");
    ShellCache cache;
    EXPECT_EQ(cache.ReadBlockStatus(), 0u);
}

TEST(ShellCache, TellsWhichFoldersLieInAWorkingCopy) {
    SvnSandbox sandbox;
    sandbox.AddFile("a.txt");
    sandbox.AddFolder("sub");
    sandbox.AddFolder("sub/deeper");
    sandbox.AddFile("sub/deeper/b.txt");
    sandbox.Commit();
    sandbox.AddFolder("added");  // scheduled for addition only
    std::filesystem::create_directories(sandbox.WcPath("unversioned/inner"));
    sandbox.AddFolder("\xC3\xA4nderung");
    sandbox.AddFolder("\xC3\xA4nderung/x");
    TempDir plain;
    tarnwick::test::WriteFile(plain / "c.txt", "");
    const struct {
        std::string path;
        bool isFolder;
        bool expected;
    } cases[] = {
        {sandbox.WorkingCopy(), true, true},
        {sandbox.WcPath("a.txt"), false, true},
        {sandbox.WcPath("sub/deeper"), true, true},
        {sandbox.WcPath("sub/deeper/b.txt"), false, true},
        {sandbox.WcPath("added"), true, true},
        {sandbox.WcPath("\xC3\xA4nderung/x"), true, true},  // a non-ASCII name in any host locale
        {sandbox.WcPath("unversioned"), true, false},
        {sandbox.WcPath("unversioned/inner"), true, false},
        {plain.Path(), true, false},
        {plain / "c.txt", false, false},
        {plain / "missing", true, false},
        {plain / "missing/d.txt", false, false},
        {"relative.txt", false, false},  // no backslash: the whole text is the key
    };
    ShellCache cache;
    for (const auto& c : cases) {
        EXPECT_EQ(cache.IsVersionedFolder(WindowsForm(c.path), c.isFolder), c.expected) << c.path;
    }
}

TEST(ShellCache, AnAnswerLastsJustUnder10000Ms) {
    ManualClock clock;
    SvnSandbox sandbox;
    sandbox.AddFolder("sub");
    const std::u16string folder = WindowsForm(sandbox.WcPath("sub"));
    ShellCache cache;
    ASSERT_TRUE(cache.IsVersionedFolder(folder, true));
    // The folder stops being versioned; only a new query can tell.
    std::filesystem::rename(sandbox.WorkingCopy() + "/.svn", sandbox.Root() + "/svn-admin");
    clock.Advance(9999);
    EXPECT_TRUE(cache.IsVersionedFolder(folder + u"\\file.txt", false));  // files share the folder's entry
    clock.Advance(1);
    EXPECT_FALSE(cache.IsVersionedFolder(folder, true));
    std::filesystem::rename(sandbox.Root() + "/svn-admin", sandbox.WorkingCopy() + "/.svn");
    clock.Advance(9999);
    EXPECT_FALSE(cache.IsVersionedFolder(folder, true));  // the false answer is kept as long
    clock.Advance(1);
    EXPECT_TRUE(cache.IsVersionedFolder(folder, true));
}

TEST(ShellCache, KeysAreCaseSensitive) {
    SvnSandbox sandbox;
    sandbox.AddFolder("Sub");
    std::filesystem::create_directories(sandbox.WcPath("sub"));  // a different, unversioned folder
    ShellCache cache;
    EXPECT_TRUE(cache.IsVersionedFolder(WindowsForm(sandbox.WcPath("Sub")), true));
    EXPECT_FALSE(cache.IsVersionedFolder(WindowsForm(sandbox.WcPath("sub")), true));
}

TEST(ShellCache, ABrokenWorkingCopyStillCountsAsVersioned) {
    SvnSandbox sandbox;
    tarnwick::test::WriteFile(sandbox.WorkingCopy() + "/.svn/wc.db", "this is no database");
    ShellCache cache;
    EXPECT_TRUE(cache.IsVersionedFolder(WindowsForm(sandbox.WorkingCopy()), true));
}

// An operating-system error of the query: a folder behind a closed one.
TEST(ShellCache, AFolderThatCannotBeExaminedIsNotVersioned) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not stop root; the error rule is covered by WorkingCopyQuery";
    }
    SvnSandbox sandbox;
    sandbox.AddFolder("closed");
    sandbox.AddFolder("closed/inner");
    const std::string closed = sandbox.WcPath("closed");
    ASSERT_EQ(chmod(closed.c_str(), 0), 0);
    ShellCache cache;
    const bool answer = cache.IsVersionedFolder(WindowsForm(closed + "/inner"), true);
    chmod(closed.c_str(), 0755);
    EXPECT_FALSE(answer);
}

TEST(WorkingCopyQuery, ErrorCodesThatSayNotVersioned) {
    const struct {
        int code;
        bool versioned;
    } cases[] = {
        {155007, false},  // not a working copy
        {155008, false},  // not a file
        {155010, false},  // path not found
        {200007, false},  // unsupported feature
        {720000, false},  // first operating-system error where APR offsets them
        {720005, false},  // access denied there
        {13, false},      // EACCES as APR passes it through on POSIX
        {2, false},       // ENOENT likewise
        {19999, false},   // last value below APR's own range
        {20000, true},    // APR's own errors
        {155004, true},   // locked
        {155016, true},   // corrupt
        {155036, true},   // upgrade required
        {155037, true},   // cleanup required
        {200030, true},   // SQLite error
        {719999, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwick::QueryErrorMeansVersioned(c.code), c.versioned) << c.code;
    }
}

}  // namespace
