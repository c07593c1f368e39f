#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <poll.h>

#include "statuscache/change_watcher.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache {
namespace {

using test::SvnSandbox;
using test::TempDir;
using test::WriteFile;

// Collects changes until one of `type` for `path` arrives, for at most
// `rounds` tenths of a second.
bool Sees(ChangeWatcher& watcher, Change::Type type, const std::string& path, int rounds = 50) {
    for (int round = 0; round < rounds; ++round) {
        pollfd ready{watcher.Descriptor(), POLLIN, 0};
        poll(&ready, 1, 100);
        for (const Change& change : watcher.ReadChanges()) {
            if (change.type == type && change.path == path) {
                return true;
            }
        }
    }
    return false;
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
    EXPECT_EQ(watcher.WatchCount(), 0u);
}

TEST(ChangeWatcher, ReportsWritesToTheWorkingCopyDatabaseOnly) {
    SvnSandbox sandbox;
    ChangeWatcher watcher(10);
    ASSERT_TRUE(watcher.WatchWorkingCopy(sandbox.WorkingCopy()));
    sandbox.AddFile("a.txt");
    EXPECT_TRUE(Sees(watcher, Change::Type::WorkingCopyChanged, sandbox.WorkingCopy()));
    // A status run reads the database and must not count as a change.
    sandbox.Svn({"status", sandbox.WorkingCopy()});
    EXPECT_FALSE(Sees(watcher, Change::Type::WorkingCopyChanged, sandbox.WorkingCopy(), 5));
    std::filesystem::remove_all(sandbox.WcPath(".svn"));
    EXPECT_TRUE(Sees(watcher, Change::Type::WorkingCopyGone, sandbox.WorkingCopy()));
}

TEST(ChangeWatcher, SharesAndCapsWatches) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        std::filesystem::create_directory(dir / name);
    }
    ChangeWatcher watcher(2);
    EXPECT_TRUE(watcher.WatchFolder(dir / "a"));
    EXPECT_TRUE(watcher.WatchFolder(dir / "b"));
    EXPECT_FALSE(watcher.WatchFolder(dir / "c"));
    EXPECT_FALSE(watcher.WatchFolder(dir / "missing"));
    watcher.UnwatchFolder(dir / "a");
    EXPECT_TRUE(watcher.WatchFolder(dir / "c"));
    EXPECT_EQ(watcher.WatchCount(), 2u);
}

}  // namespace
}  // namespace tarnwick::statuscache
