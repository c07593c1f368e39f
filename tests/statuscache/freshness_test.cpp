// After a change in a working copy the next answers reflect it, and other
// programs hear of it through the invalidation event.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/windows.h"
#include "tests/statuscache/cache_process.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache::test {
namespace {

using tarnwick::test::RunOrFail;
using tarnwick::test::SvnSandbox;
using tarnwick::test::WriteFile;

TEST(StatusCacheFreshness, FollowsEditsAddsRevertsAndCommits) {
    SvnSandbox s;
    s.AddFile("a.txt");
    s.Commit("r1");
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
        {"revert", [&] { s.Svn({"revert", "--quiet", file}); }, file, {3, 1, 1}},
        {"create", [&] { WriteFile(fresh, "new\n"); }, fresh, {2, 1, 0}},
        {"add", [&] { s.Svn({"add", "--quiet", fresh}); }, fresh, {4, 1, 0}},
        {"set property", [&] { s.Svn({"propset", "--quiet", "p", "v", file}); }, file, {3, 8, 1}},
        {"commit", [&] { s.Commit("r2"); }, fresh, {3, 1, 2}},
        {"commit keeps the rest", [] {}, file, {3, 3, 2}},
        {"delete", [&] { s.Svn({"delete", "--quiet", file}); }, file, {6, 1, 2}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(QueryUntil(client, step.path, step.expected), step.expected) << step.step;
    }
}

TEST(StatusCacheFreshness, AWorkingCopyCheckedOutAgainIsReadAfresh) {
    SvnSandbox s;
    s.AddFile("a.txt");
    s.Commit("r1");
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
    SvnSandbox s;
    s.AddFile("a.txt");
    s.Commit("r1");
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

}  // namespace
}  // namespace tarnwick::statuscache::test
