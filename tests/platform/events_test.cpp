// Events and mutexes: unnamed events in this process, named ones shared with
// child processes forked from the test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <random>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_set_count.h"
#include "platform/testing.h"
#include "platform/windows.h"

namespace {

// Owns one handle for the length of a test.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_handle; }
    void Close() {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle;
};

// A forked child that runs `body` after the parent releases it, and exits
// with the body's result.
class Child {
public:
    template <class Body>
    explicit Child(Body body) {
        int start[2];
        int ready[2];
        if (pipe(start) != 0 || pipe(ready) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(start[1]);
            close(ready[0]);
            char go = 0;
            if (read(start[0], &go, 1) != 1) {
                _exit(99);
            }
            _exit(body(ready[1]));
        }
        close(start[0]);
        close(ready[1]);
        m_start = start[1];
        m_ready = ready[0];
    }
    ~Child() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            Join();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void Release() { ASSERT_EQ(write(m_start, "g", 1), 1); }
    // Waits for the child to report progress through its `ready` descriptor.
    void AwaitReady() {
        char byte = 0;
        ASSERT_EQ(read(m_ready, &byte, 1), 1);
    }
    void Kill() { kill(m_pid, SIGKILL); }
    // Stops the child (as SIGSTOP or a debugger does) and waits until it is.
    void Stop() {
        kill(m_pid, SIGSTOP);
        int status = 0;
        ASSERT_EQ(waitpid(m_pid, &status, WUNTRACED), m_pid);
        ASSERT_TRUE(WIFSTOPPED(status));
    }
    void Continue() { kill(m_pid, SIGCONT); }
    int Join() {
        int status = 0;
        if (m_pid > 0) {
            waitpid(m_pid, &status, 0);
            m_pid = -1;
            close(m_start);
            close(m_ready);
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_start = -1;
    int m_ready = -1;
};

void Report(int fd) {
    if (write(fd, "r", 1) != 1) {
        _exit(98);
    }
}

class EventsTest : public ::testing::Test {
protected:
    void TearDown() override { platform::testing::ClearFaults(); }
};

TEST_F(EventsTest, UnnamedEventsFollowTheirResetKind) {
    struct Case {
        BOOL manualReset;
        BOOL initial;
        DWORD first;
        DWORD second;
    };
    const Case cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manualReset << " initial " << c.initial);
        Handle event(CreateEventW(nullptr, c.manualReset, c.initial, nullptr));
        ASSERT_NE(event.Get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.first);
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.second);
    }
}

TEST_F(EventsTest, SetAndResetChangeTheState) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(SetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10), WAIT_TIMEOUT);
}

TEST_F(EventsTest, InfiniteWaitEndsWhenAnotherThreadSets) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::thread setter([&] { SetEvent(event.Get()); });
    EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, ClosedOrForeignHandlesFail) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    Handle mutex(CreateMutexW(nullptr, FALSE, u"EventsTestMutex"));
    EXPECT_FALSE(SetEvent(mutex.Get()));
    EXPECT_FALSE(ResetEvent(mutex.Get()));
}

TEST_F(EventsTest, InjectedFailuresAreReported) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, u"EventsTestFaults"));
    const struct {
        const char* call;
        std::function<bool()> fails;
    } cases[] = {
        {"CreateEventW", [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr) == nullptr; }},
        {"SetEvent", [&] { return !SetEvent(event.Get()); }},
        {"ResetEvent", [&] { return !ResetEvent(event.Get()); }},
        {"CreateMutexW", [] { return CreateMutexW(nullptr, FALSE, u"EventsTestFaultsMutex") == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        platform::testing::FailCall(c.call, ERROR_ACCESS_DENIED, 1);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        EXPECT_FALSE(c.fails());  // only the one call was asked to fail
    }
}

TEST_F(EventsTest, NamedEventIsOpenedWhenItExists) {
    Handle first(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestShared"));
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Handle second(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestShared"));
    ASSERT_NE(second.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

    ASSERT_TRUE(SetEvent(first.Get()));
    EXPECT_EQ(WaitForSingleObject(second.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.Get(), 0), WAIT_TIMEOUT);  // the one signal was consumed
}

TEST_F(EventsTest, NamedEventStartsAfreshOnceItsLastHandleCloses) {
    Handle first(CreateEventW(nullptr, TRUE, TRUE, u"EventsTestFresh"));
    first.Close();
    Handle again(CreateEventW(nullptr, TRUE, FALSE, u"EventsTestFresh"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, NamesOfAnotherKindOrOutsideTheFolderAreRefused) {
    Handle mutex(CreateMutexW(nullptr, FALSE, u"EventsTestKind"));
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestKind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"../escape"), nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u".."), nullptr);
}

TEST_F(EventsTest, AutoResetSignalReachesExactlyOneProcess) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRace"));
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<Child>([](int) {
            HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRace");
            return WaitForSingleObject(mine, 0) == WAIT_OBJECT_0 ? 0 : 1;
        }));
    }
    ASSERT_TRUE(SetEvent(event.Get()));
    for (auto& child : children) {
        child->Release();
    }
    int winners = 0;
    for (auto& child : children) {
        winners += child->Join() == 0 ? 1 : 0;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, SignalFromAnotherProcessEndsAFiniteWait) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRemoteSet"));
    Child child([](int) {
        HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRemoteSet");
        return SetEvent(mine) ? 0 : 1;
    });
    child.Release();
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(child.Join(), 0);
}

TEST_F(EventsTest, MutexExistsWhileAnotherHandleHoldsIt) {
    Handle first(CreateMutexW(nullptr, FALSE, u"EventsTestMutexLocal"));
    ASSERT_NE(first.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    {
        Handle second(CreateMutexW(nullptr, FALSE, u"EventsTestMutexLocal"));
        ASSERT_NE(second.Get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    first.Close();
    Handle third(CreateMutexW(nullptr, FALSE, u"EventsTestMutexLocal"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(EventsTest, MutexOfACrashedProcessDisappears) {
    Child holder([](int ready) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe");
        if (mutex == nullptr) {
            return 1;
        }
        Report(ready);
        pause();  // until killed
        return 0;
    });
    holder.Release();
    holder.AwaitReady();
    {
        Handle seen(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
        ASSERT_NE(seen.Get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    holder.Kill();
    holder.Join();
    Handle after(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
    ASSERT_NE(after.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// What a process does with named objects all day long: the status cache
// program signals, hosts open, wait and probe.
bool UseNamedObjects(const char16_t* eventName, const char16_t* mutexName) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, eventName));
    Handle mutex(CreateMutexW(nullptr, FALSE, mutexName));
    return event.Get() != nullptr && mutex.Get() != nullptr && SetEvent(event.Get()) &&
           WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0 && ResetEvent(event.Get());
}

TEST_F(EventsTest, AProcessStoppedAnywhereInItsCallsHoldsUpNoOther) {
    constexpr const char16_t* kEvent = u"EventsTestStopped";
    constexpr const char16_t* kMutex = u"EventsTestStoppedMutex";
    Handle kept(CreateEventW(nullptr, FALSE, FALSE, kEvent));  // the busy process never creates it afresh
    Child busy([&](int ready) {
        Report(ready);
        for (;;) {
            UseNamedObjects(kEvent, kMutex);
        }
        return 0;
    });
    busy.Release();
    busy.AwaitReady();
    std::minstd_rand random(7);
    for (int stop = 0; stop < 100; ++stop) {
        SCOPED_TRACE(stop);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        busy.Stop();
        auto others = std::async(std::launch::async, [&] { return UseNamedObjects(kEvent, kMutex); });
        // Generous, so a slow machine never fails it; what is caught is a
        // wait that only the stopped process could end.
        const bool finished = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {
            busy.Kill();  // lets the blocked call return
        }
        EXPECT_TRUE(finished) << "a call waited for the stopped process";
        EXPECT_TRUE(others.get());
        if (!finished) {
            return;
        }
        busy.Continue();
    }
}

TEST_F(EventsTest, EverySetIsCountedForEveryProcessWhateverTakesTheSignal) {
    constexpr const char16_t* kName = u"EventsTestCounted";
    Handle event(CreateEventW(nullptr, FALSE, FALSE, kName));
    const platform::EventSetCount count(event.Get());
    const struct {
        const char* after;
        std::function<bool(HANDLE)> act;
        DWORD leftHere;
    } cases[] = {
        {"nothing", [](HANDLE) { return true; }, WAIT_OBJECT_0},
        {"a wait that takes the signal", [](HANDLE mine) { return WaitForSingleObject(mine, 0) == WAIT_OBJECT_0; },
         WAIT_TIMEOUT},
        {"a reset", [](HANDLE mine) { return ResetEvent(mine) != FALSE; }, WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        const std::uint64_t before = count.Current();
        Child setter([&](int) {
            HANDLE mine = CreateEventW(nullptr, FALSE, FALSE, kName);
            return SetEvent(mine) && c.act(mine) ? 0 : 1;
        });
        setter.Release();
        ASSERT_EQ(setter.Join(), 0);
        EXPECT_EQ(count.Current(), before + 1);
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.leftHere);
    }

    // The count outlives the handle it was taken from; unnamed events have none.
    event.Close();
    const std::uint64_t last = count.Current();
    Handle reopened(CreateEventW(nullptr, FALSE, FALSE, kName));
    ASSERT_TRUE(SetEvent(reopened.Get()));
    EXPECT_EQ(count.Current(), last + 1);
    Handle unnamed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const platform::EventSetCount none(unnamed.Get());
    ASSERT_TRUE(SetEvent(unnamed.Get()));
    EXPECT_EQ(none.Current(), 0u);
}

}  // namespace
