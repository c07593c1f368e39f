// The status service on real working copies, with its real walking threads
// and file-system watches, driven as the serving loop drives it.
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <string>
#include <vector>

#include "platform/change_time.h"
#include "platform/testing.h"
#include "statuscache/status_service.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache {
namespace {

using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

constexpr std::uint8_t kModified = 8;
constexpr ItemStatus kNormalAt1{kStatusNormal, kStatusNone, 1};

// Waits up to ten seconds for walks or reads to finish; what finished, which
// may be nothing; no list at all after the ten seconds.
std::optional<std::vector<FinishedWalk>> NextFinished(StatusService& service) {
    pollfd ready{service.WalkDescriptor(), POLLIN, 0};
    return poll(&ready, 1, 10'000) == 1 ? std::optional(service.CollectWalks()) : std::nullopt;
}

// Resolves `path`, letting the walks it needs finish; nothing when a walk
// takes longer than ten seconds.
std::optional<ItemStatus> ResolveNow(StatusService& service, const std::string& path) {
    Acceptance acceptance;
    for (int round = 0; round < 20; ++round) {
        const Resolution resolution = service.Resolve(path, acceptance);
        if (resolution.answer) {
            return resolution.answer;
        }
        const auto finished = NextFinished(service);
        if (!finished) {
            return std::nullopt;
        }
        for (const FinishedWalk& walk : *finished) {
            if (WalkAnswersWaiting(walk, resolution.waitFolder, resolution.generation)) {
                acceptance.folders.push_back(walk.folder);
            }
        }
    }
    return std::nullopt;
}

bool Fresh(const StatusService& service, const std::string& folder) {
    const FolderRecord* record = service.Cache().Find(folder);
    return record != nullptr && record->fresh;
}

// Whether the folder's walk, already ordered, ends within a few seconds with
// a fresh snapshot.
bool WalkedFresh(StatusService& service, const std::string& folder) {
    for (int round = 0; round < 20 && !Fresh(service, folder); ++round) {
        if (!NextFinished(service)) {
            return false;
        }
    }
    return Fresh(service, folder);
}

TEST(StatusService, AFinishedWalkAnswersTheRequestsWaitingOnItsFolderSinceBeforeItWasOrdered) {
    // The request waits on "/wc/sub" since change count 5.
    const struct {
        const char* what;
        FinishedWalk walk;
        bool answers;
    } cases[] = {
        {"ordered as the request began to wait", {"/wc/sub", 5, false, false}, true},
        {"ordered after a newer change", {"/wc/sub", 7, false, false}, true},
        {"ordered before the request began to wait", {"/wc/sub", 4, false, false}, false},
        {"of another folder", {"/wc/other", 5, false, false}, false},
        {"of the parent folder", {"/wc", 5, false, false}, false},
        {"that found the working copy busy", {"/wc/sub", 5, true, false}, false},
        {"that read one item alone", {"/wc/sub", 5, false, true}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WalkAnswersWaiting(c.walk, "/wc/sub", 5), c.answers) << c.what;
    }
}

TEST(StatusService, TheAdministrativeAreaHasNoStatusAndIsNeverWalked) {
    SvnSandbox s({"a.txt"});
    TempDir links;
    std::filesystem::create_directory_symlink(s.WcPath(".svn"), links / "to-admin");
    StatusService service(ServiceOptions{});
    // Reached by a link, and before the working copy itself.
    for (const char* inside : {"wc.db", "pristine"}) {
        EXPECT_EQ(ResolveNow(service, links / "to-admin/" + inside), kNoStatus) << inside;
    }
    ASSERT_EQ(ResolveNow(service, s.WcPath("a.txt")), kNormalAt1);
    for (const char* inside :
         {".svn", ".svn/wc.db", ".svn/format", ".svn/pristine", ".svn/tmp/nothing", "sub/.svn/x"}) {
        EXPECT_EQ(ResolveNow(service, s.WcPath(inside)), kNoStatus) << inside;
    }
    EXPECT_EQ(service.Cache().Find(s.WcPath(".svn")), nullptr);

    // Reading the working copy changes nothing, so it must neither make the
    // next request walk nor tell other programs of a change.
    service.ApplyChanges();
    ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
    s.Svn({"status", s.WorkingCopy()});
    service.ApplyChanges();
    EXPECT_TRUE(Fresh(service, s.WorkingCopy()));
    EXPECT_FALSE(service.FlushSignal().has_value());
}

TEST(StatusService, EverySpellingOfAPathNamesTheSameItem) {
    SvnSandbox s;
    s.AddFolder("sub");
    s.AddFile("sub/a.txt");
    s.AddFile("sub/.svnkeep");
    s.Commit("r1");
    WriteFile(s.WcPath("sub/a.txt"), "edited\n");
    const ItemStatus modified{kModified, kStatusNone, 1};
    const struct {
        std::string spelling;
        ItemStatus expected;
    } cases[] = {
        {s.WcPath("sub/a.txt"), modified},
        {s.WcPath("sub//a.txt"), modified},
        {s.WcPath("sub/./a.txt"), modified},
        {s.WcPath("sub/../sub/a.txt"), modified},
        {s.WcPath("sub/a.txt/"), modified},
        {s.WcPath("sub/a.txt/."), modified},
        {s.WcPath("sub/.svnkeep"), kNormalAt1},  // only ".svn" itself is Subversion's
        {s.WcPath("sub/.svn/../a.txt"), modified},
        {s.WcPath("sub/.svn"), kNoStatus},
        {s.WcPath("sub/.svn/"), kNoStatus},
        // ".." at the root stays there; a relative name names nothing.
        {"/../.." + s.WcPath("sub/a.txt"), modified},
        {"sub/a.txt", kNoStatus},
    };
    StatusService service(ServiceOptions{});
    for (const auto& c : cases) {
        EXPECT_EQ(ResolveNow(service, c.spelling), c.expected) << c.spelling;
    }
}

TEST(StatusService, ReadsAnItemOfAFolderNeverWalkedWhileTheWalkGoesOn) {
    SvnSandbox s({"a.txt", "b.txt"});
    WriteFile(s.WcPath("b.txt"), "edited\n");
    // One walking thread: the read, ordered with the walk, runs first.
    ServiceOptions options;
    options.walkThreads = 1;
    StatusService service(options);
    ASSERT_FALSE(service.Resolve(s.WcPath("b.txt")).answer);
    const auto first = NextFinished(service);
    ASSERT_TRUE(first && !first->empty());
    EXPECT_TRUE(first->front().read);
    EXPECT_EQ(service.Resolve(s.WcPath("b.txt")).answer, (ItemStatus{kModified, kStatusNone, 1}));

    // The walk still ends and answers every item at once from then on.
    ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
    EXPECT_EQ(service.Resolve(s.WcPath("a.txt")).answer, kNormalAt1);
    EXPECT_EQ(service.Resolve(s.WcPath("b.txt")).answer, (ItemStatus{kModified, kStatusNone, 1}));
}

TEST(StatusService, AnItemReadBeforeItsFolderWalkEndedIsReadAgainAfterAChange) {
    const struct {
        const char* change;
        std::function<void(SvnSandbox&)> make;
        ItemStatus after;
    } cases[] = {
        {"edit", [](SvnSandbox& s) { WriteFile(s.WcPath("a.txt"), "edited\n"); }, {kModified, kStatusNone, 1}},
        {"set property",
         [](SvnSandbox& s) {
             s.Svn({"propset", "--quiet", "p", "v", s.WcPath("a.txt")});
         },
         {kStatusNormal, kModified, 1}},
    };
    for (const auto& c : cases) {
        SvnSandbox s({"a.txt"});
        ServiceOptions options;
        options.walkThreads = 1;
        StatusService service(options);
        ASSERT_FALSE(service.Resolve(s.WcPath("a.txt")).answer);
        const auto first = NextFinished(service);
        ASSERT_TRUE(first && !first->empty() && first->front().read) << c.change;
        ASSERT_EQ(service.Resolve(s.WcPath("a.txt")).answer, kNormalAt1) << c.change;
        // The change comes before the serving loop has heard of the walk.
        c.make(s);
        service.ApplyChanges();
        EXPECT_EQ(ResolveNow(service, s.WcPath("a.txt")), c.after) << c.change;
    }
}

TEST(StatusService, AChangeDuringTheWalkOfAWorkingCopysRootIsNotMissed) {
    SvnSandbox s({"a.txt"});
    StatusService service(ServiceOptions{});
    // The folder that holds the working copy is walked first: it is none, so
    // the root's own status then takes a walk of the root, with no item read.
    ASSERT_EQ(ResolveNow(service, s.Root() + "/nothing"), kNoStatus);
    ASSERT_TRUE(WalkedFresh(service, s.Root()));
    const Resolution waiting = service.Resolve(s.WorkingCopy());
    ASSERT_FALSE(waiting.answer);
    ASSERT_EQ(waiting.waitFolder, s.WorkingCopy());

    // The walk has read the folder, but the serving loop has not heard of it
    // when the edit comes.
    pollfd done{service.WalkDescriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&done, 1, 10'000), 1);
    WriteFile(s.WcPath("a.txt"), "edited\n");
    service.ApplyChanges();
    EXPECT_EQ(ResolveNow(service, s.WcPath("a.txt")), (ItemStatus{kModified, kStatusNone, 1}));
}

TEST(StatusService, KeepsAFolderUnderEveryNameItIsReachedBy) {
    SvnSandbox s;
    s.AddFolder("sub");
    s.AddFile("sub/a.txt");
    s.Commit("r1");
    TempDir links;
    std::filesystem::create_directory_symlink(s.WcPath("sub"), links / "to-sub");
    std::filesystem::create_directory_symlink(s.WorkingCopy(), links / "to-root");
    const std::vector<std::string> names{s.WcPath("sub"), links / "to-sub", links / "to-root/sub",
                                         "/proc/self/root" + s.WcPath("sub")};
    StatusService service(ServiceOptions{});
    for (const std::string& folder : names) {
        EXPECT_EQ(ResolveNow(service, folder + "/a.txt"), kNormalAt1) << folder;
    }
    service.ApplyChanges();
    for (const std::string& folder : names) {
        EXPECT_TRUE(WalkedFresh(service, folder)) << folder;
    }

    // A change of the folder, and one only the working copy's database sees,
    // reach every name.
    const struct {
        const char* step;
        std::function<void()> change;
        ItemStatus expected;
    } steps[] = {
        {"edit", [&] { WriteFile(s.WcPath("sub/a.txt"), "edited\n"); }, {kModified, kStatusNone, 1}},
        {"revert",
         [&] {
             s.Svn({"revert", "--quiet", s.WcPath("sub/a.txt")});
         },
         kNormalAt1},
        {"set property",
         [&] {
             s.Svn({"propset", "--quiet", "p", "v", s.WcPath("sub/a.txt")});
         },
         {kStatusNormal, kModified, 1}},
    };
    for (const auto& step : steps) {
        step.change();
        service.ApplyChanges();
        // Checked before any walk ends: the walk for one name serves them all.
        for (const std::string& folder : names) {
            EXPECT_FALSE(Fresh(service, folder)) << step.step << ": " << folder;
        }
        for (const std::string& folder : names) {
            EXPECT_EQ(ResolveNow(service, folder + "/a.txt"), step.expected) << step.step << ": " << folder;
        }
    }
}

TEST(StatusService, AfterADatabaseChangeWalksForTheHostsAndTouchesWhatTheSystemAllows) {
    const struct {
        const char* what;
        int refusal;  // 0: none
    } cases[] = {
        {"allowed", 0},
        {"a read-only mount", EROFS},
        {"no user attributes there", EOPNOTSUPP},
        {"no write permission", EACCES},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SvnSandbox s({"a.txt"});
        const std::string item = s.WcPath("a.txt");
        StatusService service(ServiceOptions{});
        ASSERT_EQ(ResolveNow(service, item), kNormalAt1);
        ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
        const auto before = platform::ReadFileState(item);
        platform::testing::FaultScope faults;
        if (c.refusal != 0) {
            faults.Fail(platform::testing::Syscall::Lsetxattr, c.refusal, 1, platform::testing::kEveryCall);
        }

        s.Svn({"propset", "--quiet", "p", "v", item});
        service.ApplyChanges();
        // Walked with nobody asking, and the change time moved where allowed.
        ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
        EXPECT_EQ(faults.Calls(platform::testing::Syscall::Lsetxattr), 1u);
        const auto after = platform::ReadFileState(item);
        EXPECT_EQ(after->changedNs != before->changedNs, c.refusal == 0);
        EXPECT_EQ(after->modifiedNs, before->modifiedNs);
        // Either way the folder stays as walked, and answers at once.
        service.ApplyChanges();
        EXPECT_TRUE(Fresh(service, s.WorkingCopy()));
        EXPECT_EQ(service.Resolve(item).answer, (ItemStatus{kStatusNormal, kModified, 1}));
    }
}

// The first watch asked for (the folder's own) is held; every later one fails
// while the scope lives, as when the kernel runs out of watches.
void FailWatchesAfterTheFirst(platform::testing::FaultScope& faults) {
    faults.Fail(platform::testing::Syscall::InotifyAddWatch, ENOSPC, 2, platform::testing::kEveryCall);
}

TEST(StatusService, AFolderWhoseWorkingCopyWatchFailedFollowsItsDatabaseAsOneThatNeverFailed) {
    for (const bool failedFirst : {false, true}) {
        SCOPED_TRACE(failedFirst ? "failed first" : "never failed");
        SvnSandbox s({"a.txt"});
        const std::string item = s.WcPath("a.txt");
        StatusService service(ServiceOptions{});
        if (failedFirst) {
            platform::testing::FaultScope faults;
            FailWatchesAfterTheFirst(faults);
            ASSERT_EQ(ResolveNow(service, item), kNormalAt1);
            // Walked, but what cannot be followed is not kept.
            service.ApplyChanges();
            EXPECT_FALSE(Fresh(service, s.WorkingCopy()));
        }
        ASSERT_EQ(ResolveNow(service, item), kNormalAt1);
        ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));

        // A change only the working copy's database sees.
        s.Svn({"propset", "--quiet", "p", "v", item});
        service.ApplyChanges();
        EXPECT_FALSE(Fresh(service, s.WorkingCopy()));
        EXPECT_EQ(ResolveNow(service, item), (ItemStatus{kStatusNormal, kModified, 1}));
        ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
    }
}

TEST(StatusService, AFolderLeavesItsWorkingCopyWithItAlsoWhenItCouldNotWatchIt) {
    // The system tells of the administrative folder's end once nothing holds
    // it open. Told with the database's deletion, the working copy's folders
    // are forgotten; told later (a read or walk still holding the database),
    // the deletion has them walked again first, and they are looked up anew
    // as folders outside any working copy. Either way none still names it.
    // Left to itself the test meets either order; a reader of its own forces
    // the later one.
    for (const bool endToldLate : {false, true}) {
        SCOPED_TRACE(endToldLate ? "end told after the deletion" : "end told as the system tells it");
        SvnSandbox s;
        s.AddFolder("sub");
        s.AddFile("sub/a.txt");
        s.Commit("r1");
        const std::string sub = s.WcPath("sub");
        StatusService service(ServiceOptions{});
        {
            platform::testing::FaultScope faults;
            FailWatchesAfterTheFirst(faults);
            ASSERT_EQ(ResolveNow(service, sub + "/a.txt"), kNormalAt1);
        }
        // The root holds the watch of the database for both.
        ASSERT_EQ(ResolveNow(service, sub), kNormalAt1);
        ASSERT_TRUE(WalkedFresh(service, s.WorkingCopy()));
        ASSERT_EQ(service.Cache().FoldersOf(s.WorkingCopy()).size(), 2u);

        std::optional<std::ifstream> reader;
        if (endToldLate) {
            reader.emplace(s.WcPath(".svn/wc.db"));
        }
        std::filesystem::remove_all(s.WcPath(".svn"));
        service.ApplyChanges();
        reader.reset();
        const auto namesIt = [&] { return !service.Cache().FoldersOf(s.WorkingCopy()).empty(); };
        for (int round = 0; round < 20 && namesIt(); ++round) {
            std::array<pollfd, 2> ready{
                {{service.ChangeDescriptor(), POLLIN, 0}, {service.WalkDescriptor(), POLLIN, 0}}};
            if (poll(ready.data(), ready.size(), 10'000) > 0 && (ready[1].revents & POLLIN) != 0) {
                service.CollectWalks();
            }
            service.ApplyChanges();
        }
        EXPECT_FALSE(namesIt());
        EXPECT_EQ(ResolveNow(service, sub + "/a.txt"), kNoStatus);
        EXPECT_EQ(ResolveNow(service, sub), kNoStatus);
    }
}

TEST(StatusService, AFolderThatCannotBeWatchedIsLookedUpOncePerWalkNotForEveryRequest) {
    using platform::testing::Syscall;
    SvnSandbox s({"a.txt", "b.txt"});
    StatusService service(ServiceOptions{});
    platform::testing::FaultScope faults;
    faults.Fail(Syscall::InotifyAddWatch, ENOSPC, 1, platform::testing::kEveryCall);
    // Requests come faster than the walk: the folder's real name is looked
    // up for the first one only, and the walk looks up nothing itself.
    for (const char* item : {"a.txt", "b.txt", "a.txt"}) {
        ASSERT_FALSE(service.Resolve(s.WcPath(item)).answer) << item;
    }
    for (int round = 0; round < 20 && service.Cache().Find(s.WorkingCopy())->snapshot == nullptr; ++round) {
        ASSERT_TRUE(NextFinished(service));
    }
    ASSERT_NE(service.Cache().Find(s.WorkingCopy())->snapshot, nullptr);
    EXPECT_EQ(faults.Calls(Syscall::Realpath), 1u);

    // Its next walk looks it up again: nothing told of a change meanwhile.
    EXPECT_EQ(ResolveNow(service, s.WcPath("b.txt")), kNormalAt1);
    EXPECT_EQ(faults.Calls(Syscall::Realpath), 2u);
    EXPECT_FALSE(Fresh(service, s.WorkingCopy()));
}

}  // namespace
}  // namespace tarnwick::statuscache
