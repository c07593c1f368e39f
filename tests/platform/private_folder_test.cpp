// Where this user's pipes, named objects and debug output live.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix.h"
#include "tests/support/sandbox.h"

namespace {

using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;

// Checks how the private folder is found, in three layers: the list of candidates drawn from the
// environment, the choice of the first usable one, and the verdict on a single folder. Each test
// steers the code through TARNWICK_RUNTIME_DIR, XDG_RUNTIME_DIR and HOME, which have to be set
// before the call. Most paths lie in a temporary folder of the test's own.
TEST(PrivateFolder, TriesTheChosenFolderAloneElseTheSessionsThenTmpThenTheHome) {
    const TempDir dir;
    const std::string tmp = "/tmp/tarnwick-" + std::to_string(geteuid());
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    // Copied at once, because getpwuid returns a record that a later call may overwrite.
    const std::string recordedHome = user->pw_dir;
    const struct {
        const char* name;
        std::optional<std::string> chosen;
        std::optional<std::string> session;
        std::optional<std::string> home;
        std::vector<std::string> candidates;
    } cases[] = {
        {"chosen", dir / "chosen", dir / "session", dir / "home", {dir / "chosen"}},
        {"chosen but empty",
         "",
         dir / "session",
         dir / "home",
         {dir / "session/tarnwick", tmp, dir / "home/.cache/tarnwick-runtime"}},
        {"from the session",
         std::nullopt,
         dir / "session",
         dir / "home",
         {dir / "session/tarnwick", tmp, dir / "home/.cache/tarnwick-runtime"}},
        {"a relative session folder",
         std::nullopt,
         "session",
         dir / "home",
         {tmp, dir / "home/.cache/tarnwick-runtime"}},
        {"no HOME", std::nullopt, std::nullopt, std::nullopt, {tmp, recordedHome + "/.cache/tarnwick-runtime"}},
    };
    // An empty choice counts as none, a relative session folder is left out, and without HOME the
    // home from the user's password record is used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment chosen("TARNWICK_RUNTIME_DIR", c.chosen);
        const ScopedEnvironment session("XDG_RUNTIME_DIR", c.session);
        const ScopedEnvironment home("HOME", c.home);
        // Comparing whole vectors checks the order too, and the order decides which folder is
        // tried first.
        EXPECT_EQ(platform::PrivateFolderCandidates(), c.candidates);
    }
}

TEST(PrivateFolder, IsTheFirstCandidateThatIsOrCanBeMadeOursAlone) {
    const TempDir dir;
    // The session's folder exists beforehand, as a login session would provide it; the "tarnwick"
    // folder inside it and the chosen folder are made by PrivateFolder() itself.
    ASSERT_EQ(mkdir((dir / "session").c_str(), 0700), 0);
    const ScopedEnvironment home("HOME", dir / "home");
    const struct {
        const char* name;
        std::optional<std::string> chosen;
        std::string folder;
    } cases[] = {
        {"the chosen one", dir / "chosen", dir / "chosen"},
        {"the session's", std::nullopt, dir / "session/tarnwick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedEnvironment chosen("TARNWICK_RUNTIME_DIR", c.chosen);
        // Set in both cases, so the first one shows that a chosen folder wins over a usable
        // session folder.
        const ScopedEnvironment session("XDG_RUNTIME_DIR", dir / "session");
        EXPECT_EQ(platform::PrivateFolder(), c.folder);
        struct stat info {};
        ASSERT_EQ(lstat(c.folder.c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions: full access for the owner,
        // none for group and others.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Open to others, the session's folder is passed over.
    ASSERT_EQ(chmod((dir / "session/tarnwick").c_str(), 0755), 0);
    const ScopedEnvironment session("XDG_RUNTIME_DIR", dir / "session");
    const ScopedEnvironment chosen("TARNWICK_RUNTIME_DIR", std::nullopt);
    // Only the passing over is asserted: which later candidate is taken depends on the state of
    // /tmp on the machine.
    EXPECT_NE(platform::PrivateFolder(), dir / "session/tarnwick");
}

TEST(PrivateFolder, IsRefusedUnlessAFolderOfOursClosedToOthers) {
    using platform::PrivateFolderFault;
    const TempDir dir;
    for (const char* folder : {"ours", "open", "theirs"}) {
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
    }
    // chmod sets the mode exactly, whereas the mode given to mkdir is reduced by the umask.
    ASSERT_EQ(chmod((dir / "open").c_str(), 0750), 0);
    tarnwick::test::WriteFile(dir / "file", "");
    // The target would pass by itself, so a refusal shows that the link is judged and not
    // followed.
    ASSERT_EQ(symlink((dir / "ours").c_str(), (dir / "link").c_str()), 0);
    // Only the administrator can give a folder away; anybody else finds one of the administrator's.
    const std::string theirs = geteuid() == 0 ? dir / "theirs" : std::string("/");
    if (geteuid() == 0) {
        ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    }
    // The order of the checks matters too: "/" is usually readable by everybody, yet is reported
    // as not ours, so the owner is judged before the permissions.
    const struct {
        const char* name;
        std::string folder;
        PrivateFolderFault fault;
    } cases[] = {
        {"ours alone", dir / "ours", PrivateFolderFault::None},
        {"missing", dir / "missing", PrivateFolderFault::Unreadable},
        {"a file", dir / "file", PrivateFolderFault::NotAFolder},
        {"a link to a good folder", dir / "link", PrivateFolderFault::NotAFolder},
        {"another user's", theirs, PrivateFolderFault::NotOurs},
        {"open to the group", dir / "open", PrivateFolderFault::OpenToOthers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::JudgePrivateFolder(c.folder), c.fault);
    }
    // The rule is the one PrivateFolder() goes by.
    const ScopedEnvironment chosen("TARNWICK_RUNTIME_DIR", dir / "link");
    EXPECT_TRUE(platform::PrivateFolderChosen());
    EXPECT_EQ(platform::PrivateFolder(), "");
    EXPECT_EQ(errno, EACCES);
}

}  // namespace
