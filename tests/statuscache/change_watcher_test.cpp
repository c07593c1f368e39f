/*
 * Drives ChangeWatcher against real folders and working copies and checks which changes it
 * reports, and under which path. The tests change the disk first and then read through Collect or
 * Sees, which poll the watcher's descriptor and drain its changes. Reading consumes: a change that
 * one call reads is not there for the next, whatever its type. That makes the order of steps
 * matter, and each expectation has to follow the change it is about.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <poll.h>
#include <set>

#include "platform/change_time.h"
#include "statuscache/change_watcher.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache {
namespace {

using test::SvnSandbox;
using test::TempDir;
using test::WriteFile;

// Collects the paths of changes of `type` until all of `wanted` came, for at
// most `rounds` tenths of a second; the paths seen.
std::set<std::string> Collect(ChangeWatcher& watcher, Change::Type type, const std::set<std::string>& wanted,
                              int rounds = 50) {
    std::set<std::string> seen;
    // Both sets are sorted, as std::includes requires. Other paths of the same type are kept in
    // the result, so callers can compare for equality; an empty `wanted` returns without reading.
    for (int round = 0; round < rounds && !std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
         ++round) {
        pollfd ready{watcher.Descriptor(), POLLIN, 0};
        // The result is not needed: after a timeout ReadChanges is called all the same, and the
        // round counts.
        poll(&ready, 1, 100);
        for (const Change& change : watcher.ReadChanges()) {
            // Changes of other types are read and dropped here, so a later call cannot look for
            // them.
            if (change.type == type) {
                seen.insert(change.path);
            }
        }
    }
    return seen;
}

// Returns early only when the path comes. Expecting false costs the full wait, about five seconds
// by default, so such checks pass 5 rounds, half a second.
bool Sees(ChangeWatcher& watcher, Change::Type type, const std::string& path, int rounds = 50) {
    return Collect(watcher, type, {path}, rounds).contains(path);
}

TEST(ChangeWatcher, ReportsChangesAndRemovalOfAFolder) {
    TempDir dir;
    const std::string folder = dir / "f";
    std::filesystem::create_directory(folder);
    ChangeWatcher watcher(10);
    ASSERT_TRUE(watcher.WatchFolder(folder));
    WriteFile(folder + "/new.txt", "x");
    EXPECT_TRUE(Sees(watcher, Change::Type::FolderChanged, folder));
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(Sees(watcher, Change::Type::FolderGone, folder));
    // The removed folder gave up its watch by itself, without UnwatchFolder.
    EXPECT_EQ(watcher.WatchCount(), 0u);
}

TEST(ChangeWatcher, ReportsWritesToTheWorkingCopyDatabaseOnly) {
    SvnSandbox sandbox;
    ChangeWatcher watcher(10);
    ASSERT_TRUE(watcher.WatchWorkingCopy(sandbox.WorkingCopy()));
    // This change must be seen before the status run below, which is then checked with nothing
    // else happening in the working copy.
    sandbox.AddFile("a.txt");
    EXPECT_TRUE(Sees(watcher, Change::Type::WorkingCopyChanged, sandbox.WorkingCopy()));
    // A status run reads the database and must not count as a change.
    sandbox.Svn({"status", sandbox.WorkingCopy()});
    EXPECT_FALSE(Sees(watcher, Change::Type::WorkingCopyChanged, sandbox.WorkingCopy(), 5));
    // Removing .svn is enough for the working copy to be gone, though its folder still exists; the
    // change carries the path of the working copy, not that of .svn.
    std::filesystem::remove_all(sandbox.WcPath(".svn"));
    EXPECT_TRUE(Sees(watcher, Change::Type::WorkingCopyGone, sandbox.WorkingCopy()));
}

TEST(ChangeWatcher, SharesAndCapsWatches) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        std::filesystem::create_directory(dir / name);
    }
    // With room for two, c is refused until a is given up. The refused calls take no place, so the
    // count ends at 2.
    ChangeWatcher watcher(2);
    EXPECT_TRUE(watcher.WatchFolder(dir / "a"));
    EXPECT_TRUE(watcher.WatchFolder(dir / "b"));
    EXPECT_FALSE(watcher.WatchFolder(dir / "c"));
    EXPECT_FALSE(watcher.WatchFolder(dir / "missing"));
    watcher.UnwatchFolder(dir / "a");
    EXPECT_TRUE(watcher.WatchFolder(dir / "c"));
    EXPECT_EQ(watcher.WatchCount(), 2u);
}

TEST(ChangeWatcher, OneFolderUnderSeveralNamesSharesOneWatch) {
    TempDir dir;
    const std::string real = dir / "real";
    const std::string link = dir / "link";
    // /proc/self/root leads to this process's root directory, so this is a third path to the same
    // folder, one that does not go through the symlink.
    const std::string viaProc = "/proc/self/root" + real;
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    ChangeWatcher watcher(10);
    for (const std::string& name : {real, link, viaProc}) {
        EXPECT_TRUE(watcher.WatchFolder(name)) << name;
    }
    // Three names cost one watch, so they would use only one place of the watcher's limit.
    EXPECT_EQ(watcher.WatchCount(), 1u);
    WriteFile(real + "/a.txt", "x");
    // A single write is reported once under each watched name, spelled as it was given to
    // WatchFolder.
    EXPECT_EQ(Collect(watcher, Change::Type::FolderChanged, {real, link, viaProc}),
              (std::set<std::string>{real, link, viaProc}));

    // Each name is given up on its own; the watch stays for the others.
    watcher.UnwatchFolder(real);
    WriteFile(link + "/b.txt", "x");
    // The write went through `link`, yet both remaining names report it, and `real` is no longer
    // among them.
    EXPECT_EQ(Collect(watcher, Change::Type::FolderChanged, {link, viaProc}), (std::set<std::string>{link, viaProc}));
    std::filesystem::remove_all(real);
    EXPECT_EQ(Collect(watcher, Change::Type::FolderGone, {link, viaProc}), (std::set<std::string>{link, viaProc}));
    EXPECT_EQ(watcher.WatchCount(), 0u);
}

// A working copy's watch and a folder's watch on .svn concern the same directory but count
// different changes. Whichever comes first stays, and the second request is refused; the two
// blocks try both orders, each with a new watcher.
TEST(ChangeWatcher, AnAdministrativeAreaWatchedAsAFolderLeavesTheOtherWatchAsItWas) {
    SvnSandbox sandbox;
    const std::string wc = sandbox.WorkingCopy();
    const std::string admin = sandbox.WcPath(".svn");
    {
        ChangeWatcher watcher(10);
        ASSERT_TRUE(watcher.WatchWorkingCopy(wc));
        EXPECT_FALSE(watcher.WatchFolder(admin));
        // Still only writes count: a status run, which closes the database
        // it opened for writing, is no change.
        sandbox.Svn({"status", wc});
        EXPECT_FALSE(Sees(watcher, Change::Type::WorkingCopyChanged, wc, 5));
        sandbox.AddFile("a.txt");
        EXPECT_TRUE(Sees(watcher, Change::Type::WorkingCopyChanged, wc));
    }
    {
        ChangeWatcher watcher(10);
        ASSERT_TRUE(watcher.WatchFolder(admin));
        EXPECT_FALSE(watcher.WatchWorkingCopy(wc));
        // Still a folder's watch: a changed attribute counts.
        std::filesystem::permissions(admin + "/format", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        EXPECT_TRUE(Sees(watcher, Change::Type::FolderChanged, admin));
    }
}

// A touch is recognised by the value TouchChangeTime returned. It has to be announced before the
// changes it caused are read, or they would be reported like those of anyone else.
TEST(ChangeWatcher, AChangeTimeItMovedItselfIsNoChangeButAnyoneElsesChangeIs) {
    TempDir dir;
    const std::string folder = dir / "f";
    const std::string sub = folder + "/sub";
    std::filesystem::create_directories(sub);
    WriteFile(folder + "/a.txt", "x");
    ChangeWatcher watcher(10);
    ASSERT_TRUE(watcher.WatchFolder(folder));
    ASSERT_TRUE(watcher.WatchFolder(sub));
    // A file, and a folder that both its parent's watch and its own report.
    for (const std::string& item : {folder + "/a.txt", sub}) {
        SCOPED_TRACE(item);
        const auto touched = platform::TouchChangeTime(item);
        if (!touched) {
            // Leaves the whole test, not just this round of the loop, where the file system cannot
            // be touched this way.
            GTEST_SKIP() << "no user attributes here";
        }
        watcher.ExpectOwnTouch(*touched);
        // For `sub` two watches see the touch, its parent's and its own, and a single announcement
        // has to cover both.
        EXPECT_TRUE(watcher.ReadChanges().empty());

        // Expected once only: the same touch again, unannounced, is a change.
        ASSERT_TRUE(platform::TouchChangeTime(item));
        EXPECT_TRUE(Sees(watcher, Change::Type::FolderChanged, folder));

        // An item changed by someone else after the touch is a change too.
        watcher.ExpectOwnTouch(*platform::TouchChangeTime(item));
        std::filesystem::permissions(item, std::filesystem::perms::others_read, std::filesystem::perm_options::remove);
        EXPECT_TRUE(Sees(watcher, Change::Type::FolderChanged, folder));
    }
}

}  // namespace
}  // namespace tarnwick::statuscache
