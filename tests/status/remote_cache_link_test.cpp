// The status cache link against a real pipe server in this test binary, and
// against a stand-in TSVNCache.exe in the plugin's folder that never listens.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "paths/working_copy_path.h"
#include "platform/debug_output.h"
#include "platform/module_handle.h"
#include "platform/owned_handle.h"
#include "platform/posix.h"
#include "platform/testing.h"
#include "status/remote_cache_link.h"
#include "tests/platform/test_pipe_server.h"
#include "tests/support/child_process.h"
#include "tests/support/process_view.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace tarnwick {
namespace {

using platform::testing::Api;
using test::PipeReply;
using test::ReadFile;
using test::TempDir;
using test::TestPipeServer;
using test::WriteFile;

std::string Reply(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<char>(0x10 + i);
    }
    return bytes;
}

// The plugin's module, copied into a folder of the test's own, where the
// link looks for TSVNCache.exe.
class PluginFolder {
public:
    PluginFolder() : m_module(m_dir / "Tarnwick.wdx64") {
        std::filesystem::copy_file(std::string(TARNWICK_BIN_DIR) + "/paths_test_module.so", m_module);
        m_handle = dlopen(m_module.c_str(), RTLD_NOW | RTLD_LOCAL);
        EXPECT_NE(m_handle, nullptr) << dlerror();
        platform::g_moduleHandle = m_handle == nullptr ? nullptr : dlsym(m_handle, "PathsTestModuleMarker");
    }
    ~PluginFolder() {
        platform::g_moduleHandle = nullptr;
        if (m_handle != nullptr) {
            dlclose(m_handle);
        }
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    enum class StandIn { RunsOn, EndsAtOnce };

    // A stand-in status cache program: it notes each start and never
    // listens; it runs on until the folder goes, or ends at once.
    void InstallStandIn(StandIn kind = StandIn::RunsOn) const {
        const std::string program = m_dir / "TSVNCache.exe";
        WriteFile(program, std::string("#!/bin/sh\necho started >> \"$(dirname \"$0\")/starts.txt\"\n") +
                               (kind == StandIn::RunsOn ? "while [ -e \"$0\" ]; do sleep 0.01; done\n" : ""));
        chmod(program.c_str(), 0755);
    }

    int Starts() const {
        const std::string log = m_dir / "starts.txt";
        if (!std::filesystem::exists(log)) {
            return 0;
        }
        const std::string text = ReadFile(log);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    const std::string& Path() const { return m_dir.Path(); }

private:
    TempDir m_dir;
    std::string m_module;
    void* m_handle = nullptr;
};

// Reacts to each start of the stand-in program, once it has left its note,
// as the test asks; stops with the object.
class StartWatcher {
public:
    template <class React>
    StartWatcher(const PluginFolder& folder, React react)
        : m_thread([this, &folder, react] {
              int seen = 0;
              while (!m_stop) {
                  if (folder.Starts() > seen) {
                      ++seen;
                      react();
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          }) {}
    ~StartWatcher() {
        m_stop = true;
        m_thread.join();
    }
    StartWatcher(const StartWatcher&) = delete;
    StartWatcher& operator=(const StartWatcher&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::u16string ExpectedPipeName() {
    char suffix[18];
    std::snprintf(suffix, sizeof(suffix), "-%08x%08x", 0u, static_cast<unsigned>(geteuid()));
    return u"\\\\.\\pipe\\TSVNCache" + std::u16string(suffix, suffix + 17);
}

class RemoteCacheLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The debug trace reads its switch once per process, before the first text.
        WriteFile(std::getenv("TARNWICK_REGISTRY"),
                  "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n"
                  "\"DebugOutputString\"=dword:00000001\n");
        ASSERT_EQ(m_viewer.Bind(), platform::DebugOutputListener::BindResult::Bound);
    }

    std::vector<std::string> Traces() {
        std::vector<std::string> texts;
        platform::DebugMessage message;
        while (m_viewer.Receive(message, 0)) {
            texts.push_back(message.Utf8());
        }
        return texts;
    }

    bool Query(CRemoteCacheLink& link, protocol::CacheStatusResponse& reply,
               const std::u16string& item = u"/wc/a.txt") {
        CWorkingCopyPath path(item);
        reply = protocol::CacheStatusResponse{};
        return link.QueryItemStatus(path, reply);
    }

    platform::DebugOutputListener m_viewer;
    platform::testing::FaultScope m_faults;
};

TEST_F(RemoteCacheLinkTest, PipeNameCarriesTheUsersLogonSession) {
    EXPECT_EQ(CRemoteCacheLink::StatusPipeName(), ExpectedPipeName());
    if (geteuid() == 1000) {
        EXPECT_EQ(CRemoteCacheLink::StatusPipeName(), u"\\\\.\\pipe\\TSVNCache-00000000000003e8");
    }
    for (const Api call : {Api::OpenProcessToken, Api::GetTokenInformation}) {
        SCOPED_TRACE(static_cast<int>(call));
        m_faults.Fail(call, ERROR_ACCESS_DENIED);
        EXPECT_EQ(CRemoteCacheLink::StatusPipeName(), u"\\\\.\\pipe\\TSVNCache");
        EXPECT_EQ(CRemoteCacheLink::LogonSessionSuffix(), ExpectedPipeName().substr(18));
    }
}

// The session of a process never changes: once a connection has named its
// pipe, later ones do without the access token, and still find the same pipe.
TEST_F(RemoteCacheLinkTest, PipeNameOnceKnownNeedsNoFurtherTokenQueries) {
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);  // no start attempts
    TestPipeServer session(CRemoteCacheLink::StatusPipeName(),
                           [](const std::string&) { return PipeReply::Send(Reply(16)); });
    TestPipeServer bare(u"\\\\.\\pipe\\TSVNCache", [](const std::string&) { return PipeReply::Send(Reply(16)); });
    protocol::CacheStatusResponse reply{};
    {
        CRemoteCacheLink first;
        ASSERT_TRUE(Query(first, reply));
    }
    for (const Api call : {Api::OpenProcessToken, Api::GetTokenInformation}) {
        SCOPED_TRACE(static_cast<int>(call));
        platform::testing::FaultScope failing;
        failing.Fail(call, ERROR_ACCESS_DENIED, 1, platform::testing::kEveryCall);
        CRemoteCacheLink fresh;
        EXPECT_TRUE(Query(fresh, reply));
    }
    EXPECT_EQ(session.ConnectionsAccepted(), 3);
    EXPECT_EQ(bare.ConnectionsAccepted(), 0);
}

TEST_F(RemoteCacheLinkTest, IntegrityLevelFallsBackToMedium) {
    const DWORD natural = geteuid() == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    EXPECT_EQ(CRemoteCacheLink::ProcessIntegrityLevel(), natural);
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);
    EXPECT_EQ(CRemoteCacheLink::ProcessIntegrityLevel(), SECURITY_MANDATORY_LOW_RID);
    for (const Api call : {Api::OpenProcessToken, Api::GetTokenInformation, Api::LocalAlloc}) {
        SCOPED_TRACE(static_cast<int>(call));
        m_faults.Fail(call, ERROR_ACCESS_DENIED);
        EXPECT_EQ(CRemoteCacheLink::ProcessIntegrityLevel(), SECURITY_MANDATORY_MEDIUM_RID);
    }
}

// Reply byte i is 0x10 + i: the text status is byte 4, the property status
// byte 5, the revision bytes 8 to 11, little-endian.
TEST_F(RemoteCacheLinkTest, RepliesUpToSixteenBytesAnswerLongerOnesFail) {
    struct Case {
        std::size_t length;
        bool answered;
        protocol::CacheStatusResponse expected;  // bytes not sent read as zeros
    };
    const Case cases[] = {
        {16, true, {0x14, 0x15, 0x1B1A1918}},
        {10, true, {0x14, 0x15, 0x1918}},
        {8, true, {0x14, 0x15, 0}},
        {0, true, {0, 0, 0}},
        {20, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        TestPipeServer server(CRemoteCacheLink::StatusPipeName(),
                              [&](const std::string&) { return PipeReply::Send(Reply(c.length)); });
        CRemoteCacheLink link;
        protocol::CacheStatusResponse reply{};
        EXPECT_EQ(Query(link, reply), c.answered);
        if (c.answered) {
            EXPECT_EQ(reply.textStatus, c.expected.textStatus);
            EXPECT_EQ(reply.propStatus, c.expected.propStatus);
            EXPECT_EQ(reply.revision, c.expected.revision);
        }
        // A failed request drops the connection; the next one connects anew.
        Query(link, reply);
        EXPECT_EQ(server.ConnectionsAccepted(), c.answered ? 1 : 2);
    }
    EXPECT_TRUE(Traces().empty());
}

// A Windows form that fits the fixed request's 260 units with its terminator
// goes in exactly that request; a longer one is never cut (that would ask for
// another item) but goes whole in a longer message of the same layout; one
// longer than any Windows path is not sent at all.
TEST_F(RemoteCacheLinkTest, RequestCarriesFlagsAndTheWholeWindowsForm) {
    TestPipeServer server(CRemoteCacheLink::StatusPipeName(),
                          [](const std::string&) { return PipeReply::Send(Reply(16)); });
    CRemoteCacheLink link;
    struct Case {
        std::size_t slashFormLength;
        std::size_t requestSize;  // 0: nothing sent
    };
    const Case cases[] = {
        {10, 524},          {247, 524},           {255, 524},              // 259 units behind the long-path prefix
        {256, 4 + 2 * 261},                                                // 260 units and the terminator
        {300, 4 + 2 * 305}, {4096, 4 + 2 * 4101}, {32763, 4 + 2 * 32768},  // the longest Windows path
        {32764, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slashFormLength);
        const std::size_t sentBefore = server.Requests().size();
        const std::u16string item = u"/" + std::u16string(c.slashFormLength - 1, u'y');
        CWorkingCopyPath path(item);
        const std::u16string windowsForm = path.WindowsForm();
        protocol::CacheStatusResponse reply{};
        ASSERT_EQ(Query(link, reply, item), c.requestSize != 0);
        if (c.requestSize == 0) {
            EXPECT_EQ(server.Requests().size(), sentBefore);
            continue;
        }
        std::string expected("\x0C\0\0\0", 4);
        expected += test::Utf16LeBytes(windowsForm);
        expected.resize(c.requestSize, '\0');
        EXPECT_EQ(server.Requests().back(), expected);
    }
    // Nothing of this failed a transaction: one connection served them all.
    EXPECT_EQ(server.ConnectionsAccepted(), 1);
}

// Only a busy pipe is waited for (the wait probes the server with a
// connection of its own); any other failure goes straight to the second attempt.
TEST_F(RemoteCacheLinkTest, SecondConnectAttemptFollowsAWaitOnlyForABusyPipe) {
    struct Case {
        DWORD firstError;
        int connections;
    };
    const Case cases[] = {{ERROR_PIPE_BUSY, 2}, {ERROR_FILE_NOT_FOUND, 1}};
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);  // no start attempts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstError);
        TestPipeServer server(CRemoteCacheLink::StatusPipeName(),
                              [](const std::string&) { return PipeReply::Send(Reply(16)); });
        CRemoteCacheLink link;
        protocol::CacheStatusResponse reply{};
        m_faults.Fail(Api::CreateFileW, c.firstError);
        EXPECT_TRUE(Query(link, reply));
        EXPECT_EQ(server.ConnectionsAccepted(), c.connections);
        CRemoteCacheLink fresh;
        m_faults.Fail(Api::CreateFileW, c.firstError, 1, 2);
        EXPECT_FALSE(Query(fresh, reply)) << "no third attempt";
    }
}

TEST_F(RemoteCacheLinkTest, ServerThatEndsBetweenRequestsFailsOnceThenTheLinkReconnects) {
    PluginFolder folder;  // no TSVNCache.exe: nothing may be started here
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    auto first = std::make_unique<TestPipeServer>(CRemoteCacheLink::StatusPipeName(),
                                                  [](const std::string&) { return PipeReply::Send(Reply(16)); });
    ASSERT_TRUE(Query(link, reply));
    first.reset();
    TestPipeServer second(CRemoteCacheLink::StatusPipeName(),
                          [](const std::string&) { return PipeReply::Send(Reply(16)); });
    EXPECT_FALSE(Query(link, reply));
    EXPECT_TRUE(Query(link, reply));
    EXPECT_EQ(second.ConnectionsAccepted(), 1);
    EXPECT_TRUE(Traces().empty());
}

TEST_F(RemoteCacheLinkTest, ServerThatDropsTheConnectionFailsTheRequest) {
    TestPipeServer server(CRemoteCacheLink::StatusPipeName(), [](const std::string&) { return PipeReply::Close(); });
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);  // no start attempts
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    EXPECT_FALSE(Query(link, reply));
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(server.ConnectionsAccepted(), 2);
}

// A stopped program (SIGSTOP, Ctrl+Z) cannot answer: its transaction fails
// at once rather than at the end of the 10 s limit, and the link leaves the
// program alone for the next 10 s, answering as without it; after that it
// asks again, and a program continued meanwhile answers.
TEST_F(RemoteCacheLinkTest, StoppedProgramFailsAtOnceAndIsLeftAloneForTenSeconds) {
    platform::testing::ManualClock clock;
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);  // no start attempts
    test::ChildProcess program({std::string(TARNWICK_BIN_DIR) + "/TSVNCache.exe", "--foreground"},
                               {.output = test::ChildOptions::Output::Inherit});
    ASSERT_TRUE(
        test::AwaitListening(platform::PipeSocketPath(CRemoteCacheLink::StatusPipeName()), test::kChildTimeout));
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    ASSERT_TRUE(Query(link, reply));

    ASSERT_TRUE(program.Stop());
    platform::testing::FaultScope counted;
    EXPECT_FALSE(Query(link, reply));
    // The wait for the reply ended with the transaction's own failure; at
    // the 10 s limit it would have ended without a result to fetch.
    EXPECT_EQ(counted.Calls(Api::GetOverlappedResult), 1u);
    clock.Advance(9999);
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(counted.Calls(Api::CreateFileW), 0u);
    EXPECT_EQ(counted.Calls(Api::TransactNamedPipe), 1u);

    ASSERT_TRUE(program.Continue());
    clock.Advance(1);
    EXPECT_TRUE(Query(link, reply));
    EXPECT_TRUE(Traces().empty());
}

TEST_F(RemoteCacheLinkTest, StartedProgramWithoutPipeHoldsBackTheNextStartForTenSeconds) {
    platform::testing::ManualClock clock;
    PluginFolder folder;
    folder.InstallStandIn();
    // The connect window closes once the stand-in has run. The clock moves
    // from inside a connect attempt, so never before the window is set.
    int startsSeen = 0;
    m_faults.RunOnCall(
        Api::CreateFileW,
        [&] {
            if (folder.Starts() > startsSeen) {
                ++startsSeen;
                clock.Advance(1001);
            }
        },
        1, platform::testing::kEveryCall);
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};

    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 1);
    clock.Advance(9999);  // 10 000 ms after the window closed, less one
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 1);
    clock.Advance(1);
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 2);
    EXPECT_TRUE(Traces().empty());
}

// A program that ends without serving (it cannot listen, or another
// instance serves) is not awaited for the rest of the connect window; its
// start holds back the next one all the same.
TEST_F(RemoteCacheLinkTest, StartedProgramThatEndsAtOnceEndsTheConnectWindow) {
    platform::testing::ManualClock clock;
    PluginFolder folder;
    folder.InstallStandIn(PluginFolder::StandIn::EndsAtOnce);
    // Each pause between connect attempts lasts a millisecond of the test's clock.
    m_faults.RunOnCall(
        Api::Sleep, [&] { clock.Advance(1); }, 1, platform::testing::kEveryCall);
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};

    const std::uint64_t asked = clock.Now();
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 1);
    EXPECT_LT(clock.Now() - asked, 1000u) << "the whole connect window was waited out";
    clock.Advance(9999);
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 1);
    clock.Advance(1);
    EXPECT_FALSE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 2);
}

TEST_F(RemoteCacheLinkTest, ConnectAttemptsAfterAStartPauseBetweenOneAnother) {
    platform::testing::ManualClock clock;
    PluginFolder folder;
    folder.InstallStandIn();
    // 'c' for a connect attempt, 'p' for a pause. The clock moves only here:
    // the window closes at the third pause or, should the attempts follow each
    // other without one, at the twelfth attempt, so the test ends either way.
    std::string steps;
    const auto note = [&](char step, long closingCount) {
        steps += step;
        if (std::count(steps.begin(), steps.end(), step) == closingCount) {
            clock.Advance(1001);
        }
    };
    m_faults.RunOnCall(
        Api::CreateFileW, [&] { note('c', 12); }, 1, platform::testing::kEveryCall);
    m_faults.RunOnCall(
        Api::Sleep, [&] { note('p', 3); }, 1, platform::testing::kEveryCall);
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};

    EXPECT_FALSE(Query(link, reply));
    // An opening tries twice. The first opening comes before the start, the
    // second right after it; each later one follows a pause.
    EXPECT_EQ(steps, "ccccpccpccpcc");
}

TEST_F(RemoteCacheLinkTest, StartedProgramWhosePipeAppearsIsAsked) {
    platform::testing::ManualClock clock;
    PluginFolder folder;
    folder.InstallStandIn();
    // Made by the watcher thread, stopped by this one. The watcher holds the
    // lock from before the server listens until it is stored, so this thread,
    // which locks only after the server answered, always finds it stored.
    std::mutex serverLock;
    std::unique_ptr<TestPipeServer> server;
    StartWatcher watcher(folder, [&] {
        const std::lock_guard guard(serverLock);
        server = std::make_unique<TestPipeServer>(CRemoteCacheLink::StatusPipeName(),
                                                  [](const std::string&) { return PipeReply::Send(Reply(16)); });
    });
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    ASSERT_TRUE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 1);

    // The successful start holds back the next one as well.
    {
        const std::lock_guard guard(serverLock);
        server->Stop();
    }
    EXPECT_FALSE(Query(link, reply));  // the connection breaks
    EXPECT_FALSE(Query(link, reply));  // the pipe is gone, the start is held back
    EXPECT_EQ(folder.Starts(), 1);
}

TEST_F(RemoteCacheLinkTest, MissingProgramIsTriedAgainAtEveryRequest) {
    PluginFolder folder;
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    EXPECT_EQ(CRemoteCacheLink::CacheProcessPath(),
              CWorkingCopyPath(std::u16string(folder.Path().begin(), folder.Path().end()) + u"/TSVNCache.exe")
                  .WindowsFormText());
    EXPECT_FALSE(Query(link, reply));
    EXPECT_FALSE(Query(link, reply));
    const std::vector<std::string> expected(2, "CRemoteCacheLink::RunTsvnCacheProcess: Failed to start cache\n");
    EXPECT_EQ(Traces(), expected);
}

TEST_F(RemoteCacheLinkTest, UnknownPluginFolderStartsNothing) {
    PluginFolder folder;
    folder.InstallStandIn();
    m_faults.Fail(Api::GetModuleFileNameW, ERROR_INVALID_HANDLE, 1, platform::testing::kEveryCall);
    EXPECT_EQ(CRemoteCacheLink::CacheProcessPath(), u"");
    platform::OwnedHandle program(nullptr);
    EXPECT_FALSE(CRemoteCacheLink::RunTsvnCacheProcess(program));
    EXPECT_FALSE(program.Valid());
    EXPECT_EQ(Traces(), std::vector<std::string>{"CRemoteCacheLink::RunTsvnCacheProcess: Failed to start cache\n"});
}

TEST_F(RemoteCacheLinkTest, BelowMediumIntegrityNothingIsStartedButARunningCacheIsUsed) {
    PluginFolder folder;
    folder.InstallStandIn();
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);
    CRemoteCacheLink link;
    protocol::CacheStatusResponse reply{};
    EXPECT_FALSE(Query(link, reply));
    EXPECT_FALSE(Query(link, reply));
    TestPipeServer server(CRemoteCacheLink::StatusPipeName(),
                          [](const std::string&) { return PipeReply::Send(Reply(16)); });
    EXPECT_TRUE(Query(link, reply));
    EXPECT_EQ(folder.Starts(), 0);
    EXPECT_TRUE(Traces().empty());
}

TEST_F(RemoteCacheLinkTest, FailedModeSwitchOrEventCreationDropsTheConnection) {
    struct Case {
        Api call;
        const char* trace;
    };
    const Case cases[] = {
        {Api::SetNamedPipeHandleState, "CRemoteCacheLink::InternalEnsurePipeOpen: SetNamedPipeHandleState failed"},
        {Api::CreateEventW, "CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed"},
    };
    m_faults.ForceIntegrityLevel(SECURITY_MANDATORY_LOW_RID);  // no start attempts
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        TestPipeServer server(CRemoteCacheLink::StatusPipeName(),
                              [](const std::string&) { return PipeReply::Send(Reply(16)); });
        CRemoteCacheLink link;
        protocol::CacheStatusResponse reply{};
        m_faults.Fail(c.call, ERROR_ACCESS_DENIED);
        EXPECT_FALSE(Query(link, reply));
        EXPECT_EQ(Traces(), std::vector<std::string>{c.trace});
        EXPECT_TRUE(Query(link, reply));
        EXPECT_EQ(server.Requests().size(), 1u);
    }
}

}  // namespace
}  // namespace tarnwick
