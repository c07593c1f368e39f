// After a change in a working copy the next answers reflect it, and other
// programs hear of it through the invalidation event.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>

#include "platform/owned_handle.h"
#include "platform/windows.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::WriteFile;

TEST(StatusCacheFreshness, FollowsEditsAddsRevertsAndCommits) {
    SvnSandbox s({"a.txt"});
    CacheProcess process;
    CacheClient client(process.PipeName());
    const std::string file = s.WcPath("a.txt");
    const std::string fresh = s.WcPath("b.txt");
    ASSERT_EQ(client.Query(file), (ItemStatus{3, 1, 1}));
    ASSERT_EQ(client.Query(fresh), (ItemStatus{1, 1, 0}));

    const struct {
        const char* step;
        std::function<void()> change;
        std::string path;
        ItemStatus expected;
    } steps[] = {
        {"edit", [&] { WriteFile(file, "edited\n"); }, file, {8, 1, 1}},
        {"revert",
         [&] {
             s.Svn({"revert", "--quiet", file});
         },
         file,
         {3, 1, 1}},
        {"create", [&] { WriteFile(fresh, "new\n"); }, fresh, {2, 1, 0}},
        {"add",
         [&] {
             s.Svn({"add", "--quiet", fresh});
         },
         fresh,
         {4, 1, 0}},
        {"set property",
         [&] {
             s.Svn({"propset", "--quiet", "p", "v", file});
         },
         file,
         {3, 8, 1}},
        {"commit", [&] { s.Commit("r2"); }, fresh, {3, 1, 2}},
        {"commit keeps the rest", [] {}, file, {3, 3, 2}},
        {"delete",
         [&] {
             s.Svn({"delete", "--quiet", file});
         },
         file,
         {6, 1, 2}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(QueryUntil(client, step.path, step.expected), step.expected) << step.step;
    }
}

TEST(StatusCacheFreshness, AWorkingCopyCheckedOutAgainIsReadAfresh) {
    SvnSandbox s({"a.txt"});
    WriteFile(s.WcPath("a.txt"), "two\n");
    s.Commit("r2");
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_EQ(client.Query(s.WcPath("a.txt")), (ItemStatus{3, 1, 2}));
    std::filesystem::remove_all(s.WorkingCopy());
    RunOrFail({"svn", "checkout", "--quiet", "-r", "1", s.RepositoryUrl(), s.WorkingCopy()});
    EXPECT_EQ(QueryUntil(client, s.WcPath("a.txt"), ItemStatus{3, 1, 1}), (ItemStatus{3, 1, 1}));
    EXPECT_EQ(QueryUntil(client, s.WorkingCopy(), ItemStatus{3, 1, 1}), (ItemStatus{3, 1, 1}));
}

TEST(StatusCacheFreshness, SignalsTheInvalidationEventAfterAChange) {
    SvnSandbox s({"a.txt"});
    CacheProcess process;
    CacheClient client(process.PipeName());
    ASSERT_EQ(client.Query(s.WcPath("a.txt")), (ItemStatus{3, 1, 1}));
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    ASSERT_NE(event, nullptr);
    WaitForSingleObject(event, 0);  // forget anything signalled so far

    s.Svn({"lock", "--quiet", s.WcPath("a.txt")});
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    CloseHandle(event);
}

// Another process of the user that looks at and resets the invalidation
// event all the time, as a host asked for many values does, and that can be
// stopped at any moment as SIGSTOP or a debugger stops it.
const tarnwick::test::ChildRole kBusyEventUser("busy event user", [](const tarnwick::test::ChildArguments&) -> int {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    std::cout << "busy" << std::endl;
    for (;;) {
        WaitForSingleObject(event, 0);
        ResetEvent(event);
    }
});

// The answer once it is `expected`, asking for about ten seconds at most;
// each question on a connection of its own, so a reply that came late is
// never taken for the answer to a later question.
std::optional<ItemStatus> AnswerWithin(const std::u16string& pipe, const std::string& path,
                                       const ItemStatus& expected) {
    std::optional<ItemStatus> answer;
    for (int attempt = 0; attempt < 20 && answer != expected; ++attempt) {
        CacheClient client(pipe);
        answer = client.Query(path, 500);
    }
    return answer;
}

TEST(StatusCacheFreshness, KeepsAnsweringAfterChangesWhileAnotherUserOfTheEventIsStopped) {
    SvnSandbox s({"a.txt"});
    CacheProcess process;
    const std::string file = s.WcPath("a.txt");
    ASSERT_EQ(AnswerWithin(process.PipeName(), file, ItemStatus{3, 1, 1}), (ItemStatus{3, 1, 1}));
    platform::OwnedHandle event(nullptr);
    event.Reset(CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent"));
    ASSERT_TRUE(event.Valid());
    tarnwick::test::ChildProcess other(tarnwick::test::RoleCommand("busy event user"));
    ASSERT_EQ(other.ReadLine(), "busy");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const bool edit = round % 2 == 0;
        ASSERT_TRUE(other.Stop());
        WriteFile(file, edit ? "edited\n" : "text\n");
        // The program signals the change while the other process is stopped
        // (at once, or at the end of its quiet time between signals).
        ASSERT_EQ(WaitForSingleObject(event.Get(), 5000), WAIT_OBJECT_0);
        const ItemStatus expected{static_cast<std::uint8_t>(edit ? 8 : 3), 1, 1};
        ASSERT_EQ(AnswerWithin(process.PipeName(), file, expected), expected);
        ASSERT_EQ(AnswerWithin(process.PipeName(), file, expected), expected) << "asked again";
        ASSERT_TRUE(other.Continue());
    }
}

}  // namespace
}  // namespace tarnwick::statuscache::test
