// What the system records about a file, and what this user may do with it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/file_facts.h"
#include "platform/testing.h"
#include "tests/support/sandbox.h"

namespace {

using platform::Links;
using platform::testing::FaultScope;
using platform::testing::Syscall;
using tarnwick::test::TempDir;

// What differs from row to row; the owner is this user in all of them and is checked apart.
struct Expected {
    bool folder;
    unsigned permissions;
};

TEST(ReadFileFacts, TellsKindOwnerAndPermissionsOfTheNameOrOfWhatItLeadsTo) {
    const TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask, while chmod sets exactly 0750.
    ASSERT_EQ(chmod((dir / "folder").c_str(), 0750), 0);
    tarnwick::test::WriteFile(dir / "program", "#!/bin/sh\n");
    // The leading 4 is the set-user-id bit, which the permissions must keep beside the usual nine
    // bits.
    ASSERT_EQ(chmod((dir / "program").c_str(), 04711), 0);
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    // The two link rows ask about one path. Followed, it is the folder with 0750; kept, it is the
    // link, which is no folder and has the 0777 that Linux gives symbolic links.
    const struct {
        const char* name;
        std::string path;
        Links links;
        std::optional<Expected> expected;
    } cases[] = {
        {"a folder", dir / "folder", Links::Keep, Expected{true, 0750}},
        {"a file with the set-user-id bit", dir / "program", Links::Follow, Expected{false, 04711}},
        {"a link to a folder, followed", dir / "link", Links::Follow, Expected{true, 0750}},
        {"a link to a folder, itself", dir / "link", Links::Keep, Expected{false, 0777}},
        {"nothing there", dir / "none", Links::Follow, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that the ENOENT below can only come from this call.
        errno = 0;
        const auto facts = platform::ReadFileFacts(c.path, c.links);
        // Stops the test on a mismatch, so that past the next check both optionals are known to
        // hold a value.
        ASSERT_EQ(facts.has_value(), c.expected.has_value());
        if (!facts) {
            EXPECT_EQ(errno, ENOENT);
            continue;
        }
        EXPECT_EQ(facts->folder, c.expected->folder);
        EXPECT_EQ(facts->permissions, c.expected->permissions);
        EXPECT_EQ(facts->owner, geteuid());
    }
}

TEST(ReadFileFacts, NamesTheOwnerAndFailsWhenTheSystemDoes) {
    const TempDir dir;
    tarnwick::test::WriteFile(dir / "file", "x");
    if (geteuid() == 0) {  // only root gives a file away
        ASSERT_EQ(chown((dir / "file").c_str(), 12345, 12345), 0);
        EXPECT_EQ(platform::ReadFileFacts(dir / "file", Links::Keep)->owner, 12345u);
    }
    // Following a link goes through stat and keeping it through lstat, so each fault is paired
    // with the mode that reaches it. The scope inside the loop removes the first fault before the
    // second is set.
    for (const Syscall call : {Syscall::Stat, Syscall::Lstat}) {
        FaultScope faults;
        faults.Fail(call, EACCES);
        EXPECT_EQ(platform::ReadFileFacts(dir / "file", call == Syscall::Stat ? Links::Follow : Links::Keep),
                  std::nullopt);
        // The cause must still be in errno when the function returns, since the empty result does
        // not tell it.
        EXPECT_EQ(errno, EACCES);
    }
}

// Compares identities across different path texts: a second hard link, a followed symbolic link
// and a detour through "..", none of which would match by name.
TEST(ReadFileFacts, EveryNameOfOneFileHasItsIdentityAndNoOtherFileHasIt) {
    const TempDir dir;
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    tarnwick::test::WriteFile(dir / "file", "x");
    ASSERT_EQ(link((dir / "file").c_str(), (dir / "hard link").c_str()), 0);
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link");
    const auto folder = platform::ReadFileFacts(dir / "folder", Links::Keep);
    const auto file = platform::ReadFileFacts(dir / "file", Links::Keep);
    ASSERT_TRUE(folder && file);
    // If the two were equal, the rows below could pass with an identity that tells nothing apart.
    ASSERT_NE(folder->identity, file->identity);
    const struct {
        const char* name;
        std::string path;
        Links links;
        platform::FileIdentity expected;
    } cases[] = {
        {"a hard link", dir / "hard link", Links::Keep, file->identity},
        {"a symbolic link, followed", dir / "link", Links::Follow, folder->identity},
        {"a name through the parent", dir / "folder/../folder", Links::Follow, folder->identity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto facts = platform::ReadFileFacts(c.path, c.links);
        ASSERT_TRUE(facts.has_value());
        EXPECT_EQ(facts->identity, c.expected);
    }
    const auto link = platform::ReadFileFacts(dir / "link", Links::Keep);
    ASSERT_TRUE(link.has_value());
    EXPECT_NE(link->identity, folder->identity) << "the link itself is a file of its own";
}

// The rows where root differs follow the kernel's rules: root reads and writes whatever the bits
// say, but runs a file only if some execute bit is set. So 0600 is not executable even for root,
// while 0001 is for root but not for the owner, to whom the bits for others do not apply.
TEST(MayAccess, AllowsWhatThePermissionsAllowThisUser) {
    const TempDir dir;
    const bool root = geteuid() == 0;  // reads and writes everything, runs what anybody may run
    const struct {
        unsigned permissions;
        platform::Access wanted;
        bool allowed;
    } cases[] = {
        {0600, {.read = true}, true},     {0600, {.read = true, .write = true}, true},
        {0600, {.execute = true}, false}, {0700, {.read = true, .write = true, .execute = true}, true},
        {0400, {.read = true}, true},     {0400, {.read = true, .write = true}, root},
        {0200, {.write = true}, true},    {0200, {.read = true}, root},
        {0001, {.execute = true}, root},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.permissions << " read " << c.wanted.read << " write "
                                        << c.wanted.write << " execute " << c.wanted.execute);
        const std::string file = dir / "file";
        tarnwick::test::WriteFile(file, "x");
        // Comes after the writing, since a mode such as 0400 would keep an ordinary user from
        // opening the file to write.
        ASSERT_EQ(chmod(file.c_str(), c.permissions), 0);
        EXPECT_EQ(platform::MayAccess(file, c.wanted), c.allowed);
        // The next row uses the same name, and a read-only file left there could not be written
        // again.
        std::filesystem::remove(file);
    }
    EXPECT_FALSE(platform::MayAccess(dir / "none", {.read = true}));
}

}  // namespace
