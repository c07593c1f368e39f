// Moving a file's change time alone, so that programs watching its folder
// look at it again, and leaving it be where the system refuses.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/change_time.h"
#include "platform/testing.h"
#include "tests/support/folder_events.h"
#include "tests/support/sandbox.h"

namespace {

using platform::testing::FaultScope;
using platform::testing::Syscall;
using tarnwick::test::FolderEvents;
using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// The name has to be the one TouchChangeTime sets and removes. With another name the first test
// would find no attribute whatever the touch left behind, and the planted one in the second test
// would never be taken away.
constexpr const char* kAttribute = "user.tarnwick.touch";

// Whether the file system of `dir` keeps user attributes (tmpfs before 6.6 does not).
bool KeepsUserAttributes(const std::string& dir) {
    // Support is found by trying, on a file of its own, so that the files under test keep the
    // times and attributes they had.
    const std::string probe = dir + "/probe";
    WriteFile(probe, "");
    const bool kept = setxattr(probe.c_str(), "user.probe", "", 0, 0) == 0;
    std::filesystem::remove(probe);
    return kept;
}

// A null buffer of size 0 asks only for the length, so an attribute with an empty value gives 0
// and still counts as present. The l form looks at a link itself, not at its target. A failed call
// reads as absent.
bool HasAttribute(const std::string& path) { return lgetxattr(path.c_str(), kAttribute, nullptr, 0) >= 0; }

TEST(TouchChangeTime, MovesTheChangeTimeAloneAndIsSeenAsAnAttributeChange) {
    const TempDir dir;
    if (!KeepsUserAttributes(dir.Path())) {
        GTEST_SKIP() << "no user attributes on " << dir.Path();
    }
    const std::string file = dir / "a.txt";
    WriteFile(file, "content\n");
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0750), 0);
    // Regular files and folders both go through the same checks.
    for (const std::string& path : {file, dir / "folder"}) {
        SCOPED_TRACE(path);
        const auto before = platform::ReadFileState(path);
        ASSERT_TRUE(before);
        // A folder has no text to read, so it stands as an empty string here and in the comparison
        // after the touch.
        const std::string content = std::filesystem::is_directory(path) ? "" : ReadFile(path);
        // A new watcher for each path, started after the setup and the first readings, keeps the
        // creation of the items and the touch of the previous path out of the counts.
        FolderEvents events;
        ASSERT_TRUE(events.Watch(dir.Path(), IN_ALL_EVENTS));

        const auto after = platform::TouchChangeTime(path);
        ASSERT_TRUE(after);
        // The returned state must equal a fresh reading, which shows that nothing alters the item
        // after the touch has taken its own.
        EXPECT_EQ(after, platform::ReadFileState(path));
        EXPECT_NE(after->changedNs, before->changedNs);
        EXPECT_EQ(after->modifiedNs, before->modifiedNs);
        EXPECT_EQ(after->size, before->size);
        EXPECT_EQ(after->mode, before->mode);
        EXPECT_EQ(after->owner, before->owner);
        EXPECT_EQ(after->group, before->group);
        EXPECT_EQ(after->identity, before->identity);
        EXPECT_EQ(std::filesystem::is_directory(path) ? "" : ReadFile(path), content);
        EXPECT_FALSE(HasAttribute(path));
        // Already queued when the touch returns, and no other change.
        EXPECT_GT(events.Count(path, IN_ATTRIB), 0u);
        // IN_CLOSE_WRITE is in the mask because opening the file for writing and closing it again
        // would tell watchers that its content may have changed, even if no byte was written.
        EXPECT_EQ(events.Count(path, IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE | IN_CREATE | IN_DELETE), 0u);
    }
}

TEST(TouchChangeTime, TakesAwayAnAttributeLeftBehindAndFollowsNoLink) {
    const TempDir dir;
    if (!KeepsUserAttributes(dir.Path())) {
        GTEST_SKIP() << "no user attributes on " << dir.Path();
    }
    const std::string file = dir / "a.txt";
    WriteFile(file, "content\n");
    // Puts the file in the state a touch would leave if it were cut off between setting the
    // attribute and removing it.
    ASSERT_EQ(setxattr(file.c_str(), kAttribute, "", 0, 0), 0);
    const auto before = platform::ReadFileState(file);
    ASSERT_TRUE(platform::TouchChangeTime(file));
    EXPECT_FALSE(HasAttribute(file));
    EXPECT_NE(platform::ReadFileState(file)->changedNs, before->changedNs);

    // A link cannot carry user attributes: refused, and its target untouched.
    std::filesystem::create_symlink(file, dir / "link");
    // The whole state is kept, change time included, so a touch that went through the link would
    // show in the last comparison.
    const auto target = platform::ReadFileState(file);
    // Cleared first, so that the EPERM below can only come from this call and not from an earlier
    // one.
    errno = 0;
    EXPECT_FALSE(platform::TouchChangeTime(dir / "link"));
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(platform::ReadFileState(file), target);
}

TEST(TouchChangeTime, LeavesTheFileAsItWasWhereTheSystemRefuses) {
    const TempDir dir;
    const std::string file = dir / "a.txt";
    WriteFile(file, "content\n");
    const struct {
        const char* why;
        int error;
    } refusals[] = {
        {"no write permission", EACCES},
        {"not the owner of a sticky folder's file", EPERM},
        {"a file system without user attributes", EOPNOTSUPP},
        {"a read-only mount", EROFS},
        {"no room for the attribute", ENOSPC},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.why);
        const auto before = platform::ReadFileState(file);
        // Declared inside the loop so that each row has its own fault and its own call counts.
        FaultScope faults;
        faults.Fail(Syscall::Lsetxattr, refusal.error);
        errno = 0;
        EXPECT_FALSE(platform::TouchChangeTime(file));
        EXPECT_EQ(errno, refusal.error);
        // Setting the attribute failed, so there is nothing to take away and the removal must not
        // even be tried.
        EXPECT_EQ(faults.Calls(Syscall::Lremovexattr), 0u);
        EXPECT_EQ(platform::ReadFileState(file), before);
    }
    // The fault scopes have ended here, so this ENOENT is the system's own answer for a path that
    // does not exist.
    errno = 0;
    EXPECT_FALSE(platform::TouchChangeTime(dir / "missing"));
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
