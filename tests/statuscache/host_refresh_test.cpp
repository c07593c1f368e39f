// A Subversion command that changes only a working copy's database (commit,
// lock, unlock, property change, add, resolve) leaves the files as they
// were, so a file manager that shows them has no reason to ask again. The
// status cache program then moves the change time of the items a host asked
// about, and only theirs: the file manager's folder watch reports an
// attribute change and it asks again, while nothing a user or Subversion
// reads from the file changes, and the program does not walk again for it.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "paths/encoding.h"
#include "paths/working_copy_path.h"
#include "platform/testing.h"
#include "status/folder_status.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/folder_events.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::FolderEvents;
using tarnwick::test::ReadFile;
using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

constexpr int kEventWaitMs = 10'000;

// What a user or Subversion reads from a file.
struct FileLook {
    std::string content;
    std::int64_t modifiedNs;
    mode_t mode;
    uid_t owner;
    gid_t group;
    friend bool operator==(const FileLook&, const FileLook&) = default;
};

void PrintTo(const FileLook& look, std::ostream* out) {
    *out << "{" << look.content.size() << " bytes, modified " << look.modifiedNs << ", mode " << std::oct << look.mode
         << std::dec << ", owner " << look.owner << ":" << look.group << "}";
}

FileLook LookAt(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return {ReadFile(path), info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec, info.st_mode, info.st_uid,
            info.st_gid};
}

// Leaves a text conflict on `name`: another working copy commits a change
// of it while this one has its own.
void MakeConflict(SvnSandbox& s, const std::string& name) {
    TempDir other;
    const std::string copy = other / "wc";
    RunOrFail({"svn", "checkout", "--quiet", s.RepositoryUrl(), copy});
    WriteFile(copy + "/" + name, "theirs\n");
    RunOrFail({"svn", "commit", "--quiet", "--username", "bob", "-m", "theirs", copy});
    WriteFile(s.WcPath(name), "mine\n");
    s.Svn({"update", "--quiet", "--accept", "postpone", s.WorkingCopy()});
}

struct Command {
    const char* name;
    // Made before the program is asked; the two items are a.txt and b.txt.
    std::function<void(SvnSandbox&)> prepare;
    std::function<void(SvnSandbox&)> run;
    ItemStatus after;  // of a.txt
    // Subversion rewrites the files too (a resolve does), so their look is
    // the command's doing.
    bool rewritesFiles = false;
};

void PrintTo(const Command& command, std::ostream* out) { *out << command.name; }

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands{
        {"commit",
         [](SvnSandbox& s) {
             WriteFile(s.WcPath("a.txt"), "edited\n");
             WriteFile(s.WcPath("b.txt"), "edited\n");
         },
         [](SvnSandbox& s) {
             s.Svn({"commit", "--quiet", "-m", "edits", s.WorkingCopy()}, "carol");
         },
         {kStatusNormal, kStatusNone, 2}},
        {"lock",
         [](SvnSandbox&) {},
         [](SvnSandbox& s) {
             s.Svn({"lock", "--quiet", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         {kStatusNormal, kStatusNone, 1}},
        {"unlock",
         [](SvnSandbox& s) {
             s.Svn({"lock", "--quiet", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         [](SvnSandbox& s) {
             s.Svn({"unlock", "--quiet", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         {kStatusNormal, kStatusNone, 1}},
        {"set property",
         [](SvnSandbox&) {},
         [](SvnSandbox& s) {
             s.Svn({"propset", "--quiet", "p", "v", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         {kStatusNormal, 8, 1}},
        {"add",
         [](SvnSandbox& s) {
             s.Svn({"delete", "--quiet", "--keep-local", s.WcPath("a.txt"), s.WcPath("b.txt")});
             s.Svn({"commit", "--quiet", "-m", "unversion", s.WorkingCopy()});
         },
         [](SvnSandbox& s) {
             s.Svn({"add", "--quiet", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         {4, kStatusNone, 0}},
        {"resolve",
         [](SvnSandbox& s) {
             MakeConflict(s, "a.txt");
             MakeConflict(s, "b.txt");
         },
         [](SvnSandbox& s) {
             s.Svn({"resolve", "--quiet", "--accept", "working", s.WcPath("a.txt"), s.WcPath("b.txt")});
         },
         {8, kStatusNone, 3},
         true},
    };
    return commands;
}

class HostRefresh : public ::testing::TestWithParam<Command> {};

TEST_P(HostRefresh, MovesOnlyTheChangeTimeOfTheItemsAskedAboutAndWalksNoMoreForIt) {
    const Command& command = GetParam();
    SvnSandbox s({"a.txt", "b.txt"});
    command.prepare(s);
    const std::string asked = s.WcPath("a.txt");
    const std::string notAsked = s.WcPath("b.txt");
    const std::string database = s.WcPath(".svn/wc.db");
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_TRUE(client.Query(asked));
    // The root's answer comes from the walk of the folder that holds the
    // item, which is then done and holds the database no more.
    const ItemStatus root{kStatusNormal, kStatusNone,
                          std::stoi(s.Svn({"info", "--show-item", "revision", s.WorkingCopy()}))};
    ASSERT_EQ(QueryUntil(client, s.WorkingCopy(), root), root);
    FolderEvents events;
    ASSERT_TRUE(events.Watch(s.WorkingCopy(), IN_ATTRIB));
    // Every walk opens the working copy's database.
    ASSERT_TRUE(events.Watch(s.WcPath(".svn"), IN_OPEN));
    const FileLook askedBefore = LookAt(asked);
    const FileLook notAskedBefore = LookAt(notAsked);

    // The program hears of the command's changes all at once, so one walk
    // finds them all and no other walk is due after it.
    ASSERT_TRUE(process.Stop());
    command.run(s);
    ASSERT_TRUE(process.Continue());
    ASSERT_TRUE(events.Await(asked, IN_ATTRIB, kEventWaitMs));
    // That walk moved the change time, and the attribute change it made does
    // not count as a change of the folder: asked at once, the program has
    // the new answer without walking again.
    events.Forget();
    EXPECT_EQ(client.Query(asked), command.after);
    EXPECT_EQ(events.Count(database, IN_OPEN), 0u);
    EXPECT_EQ(events.Count(notAsked, IN_ATTRIB), 0u);
    if (!command.rewritesFiles) {
        EXPECT_EQ(LookAt(asked), askedBefore);
        EXPECT_EQ(LookAt(notAsked), notAskedBefore);
    }

    // Anyone else's attribute change still counts.
    ASSERT_EQ(chmod(asked.c_str(), askedBefore.mode & 0600), 0);
    EXPECT_EQ(client.Query(asked), command.after);
    EXPECT_GT(events.Count(database, IN_OPEN), 0u);
}

INSTANTIATE_TEST_SUITE_P(Commands, HostRefresh, ::testing::ValuesIn(Commands()),
                         [](const ::testing::TestParamInfo<Command>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST(HostRefreshSwitch, IsOnByDefaultAndOffByOptionOrEnvironment) {
    const struct {
        const char* how;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        bool touched;
    } cases[] = {
        {"by default", {}, {}, true},
        {"--keep-change-times", {"--keep-change-times"}, {}, false},
        {"TARNWICK_KEEP_CHANGE_TIMES=1", {}, {"TARNWICK_KEEP_CHANGE_TIMES=1"}, false},
        {"TARNWICK_KEEP_CHANGE_TIMES=0", {}, {"TARNWICK_KEEP_CHANGE_TIMES=0"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        SvnSandbox s({"a.txt"});
        const std::string item = s.WcPath("a.txt");
        CacheProcess process(c.arguments, c.environment);
        CacheClient client(process.PipeName());
        ASSERT_TRUE(client.Query(item));
        FolderEvents events;
        ASSERT_TRUE(events.Watch(s.WorkingCopy(), IN_ATTRIB));

        s.Svn({"propset", "--quiet", "p", "v", item});
        const ItemStatus after{kStatusNormal, 8, 1};
        // Once the new answer came, so did the change time, if it moves.
        ASSERT_EQ(QueryUntil(client, item, after), after);
        EXPECT_EQ(events.Count(item, IN_ATTRIB) > 0, c.touched);
    }
}

// The host's own folder cache, which answers the author, revision and lock
// owner: kept with a clock that stands still, only the invalidation signal
// can empty it, and it must have come when the host asks again.
TEST(HostRefreshReachesTheHostsOwnCache, WhichAnswersTheNewValuesWhenTheHostAsksAgain) {
    const struct {
        const char* name;
        std::function<void(SvnSandbox&)> prepare;
        std::function<void(SvnSandbox&)> run;
        const char* author;
        const char* lockOwner;
    } cases[] = {
        {"commit", [](SvnSandbox& s) { WriteFile(s.WcPath("a.txt"), "edited\n"); },
         [](SvnSandbox& s) {
             s.Svn({"commit", "--quiet", "-m", "edit", s.WorkingCopy()}, "carol");
         },
         "carol", ""},
        {"lock", [](SvnSandbox&) {},
         [](SvnSandbox& s) {
             s.Svn({"lock", "--quiet", s.WcPath("a.txt")}, "bob");
         },
         "alice", "bob"},
        {"unlock",
         [](SvnSandbox& s) {
             s.Svn({"lock", "--quiet", s.WcPath("a.txt")}, "bob");
         },
         [](SvnSandbox& s) {
             s.Svn({"unlock", "--quiet", s.WcPath("a.txt")}, "bob");
         },
         "alice", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SvnSandbox s({"a.txt"});
        c.prepare(s);
        const std::string item = s.WcPath("a.txt");
        CacheProcess process;
        CacheClient client(process.PipeName());
        ASSERT_TRUE(client.Query(item));
        const platform::testing::ManualClock clock;
        SVNFolderStatus hostCache;
        CWorkingCopyPath path(Utf8ToUtf16(item));
        hostCache.GetItemEntry(path, false);
        FolderEvents events;
        ASSERT_TRUE(events.Watch(s.WorkingCopy(), IN_ATTRIB));

        c.run(s);
        ASSERT_TRUE(events.Await(item, IN_ATTRIB, kEventWaitMs));
        const FolderStatusEntry& entry = hostCache.GetItemEntry(path, false);
        EXPECT_STREQ(entry.author, c.author);
        EXPECT_STREQ(entry.lockOwner, c.lockOwner);
    }
}

}  // namespace
}  // namespace tarnwick::statuscache::test
