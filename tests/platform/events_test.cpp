// Events and mutexes: unnamed events in this process, named ones shared with
// other processes that run this test binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_set_count.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/child_process.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::ChildArguments;
using tarnwick::test::ChildProcess;
using tarnwick::test::ChildRole;
using tarnwick::test::RoleCommand;
using tarnwick::test::Utf16;

// Owns one handle for the length of a test.
class Handle {
public:
    // Takes ownership of the handle. Null, the result of a failed create, is accepted, so a test
    // can check Get() afterwards.
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        // Null means either that the create failed or that Close() already gave the handle up.
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return m_handle; }
    // Closes early, for tests about what happens once a handle is gone. Clearing the member keeps
    // the destructor from closing it again. There is no null check here, so call it only while a
    // handle is held.
    void Close() {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle;
};

using platform::testing::Api;

class EventsTest : public ::testing::Test {
protected:
    // The framework builds a new fixture for every test, so faults set in one test end with it.
    platform::testing::FaultScope m_faults;
};

TEST_F(EventsTest, UnnamedEventsFollowTheirResetKind) {
    struct Case {
        BOOL manualReset;
        BOOL initial;
        DWORD first;
        DWORD second;
    };
    // A manual-reset event stays signalled through a wait, while an auto-reset one is emptied by
    // the first wait that succeeds. With {FALSE, TRUE} the first wait therefore returns
    // WAIT_OBJECT_0 and the second WAIT_TIMEOUT. An event that starts unsignalled times out twice,
    // whichever kind it is.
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
    // Manual reset, so the first wait does not use up the signal and only ResetEvent can explain
    // the timeout of the second.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(SetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10), WAIT_OBJECT_0);
    ASSERT_TRUE(ResetEvent(event.Get()));
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10), WAIT_TIMEOUT);
}

TEST_F(EventsTest, InfiniteWaitEndsWhenAnotherThreadSets) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Either order works: if the set comes before the wait has begun, the event stays signalled
    // until the wait takes it.
    std::thread setter([&] { SetEvent(event.Get()); });
    EXPECT_EQ(WaitForSingleObject(event.Get(), INFINITE), WAIT_OBJECT_0);
    setter.join();
    // Asked after the join, when no set can still be on its way: the infinite wait must have taken
    // the signal.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, ClosedOrForeignHandlesFail) {
    // A bare HANDLE, because it is closed by hand and then used on purpose; the owning class would
    // close it again at the end.
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(event));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // This handle is open and valid but belongs to a mutex, so event calls must check the kind and
    // not just that the handle is known.
    Handle mutex(CreateMutexW(nullptr, FALSE, u"EventsTestMutex"));
    EXPECT_FALSE(SetEvent(mutex.Get()));
    EXPECT_FALSE(ResetEvent(mutex.Get()));
}

TEST_F(EventsTest, InjectedFailuresAreReported) {
    // Created before any fault is set, so that the failure asked of CreateEventW goes to the call
    // in the table.
    Handle event(CreateEventW(nullptr, TRUE, FALSE, u"EventsTestFaults"));
    const struct {
        platform::testing::Api call;
        // Returns true when the call failed, so the loop can run it once with the fault and once
        // without.
        std::function<bool()> fails;
    } cases[] = {
        {Api::CreateEventW, [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr) == nullptr; }},
        {Api::SetEvent, [&] { return !SetEvent(event.Get()); }},
        {Api::ResetEvent, [&] { return !ResetEvent(event.Get()); }},
        {Api::CreateMutexW, [] { return CreateMutexW(nullptr, FALSE, u"EventsTestFaultsMutex") == nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call));
        m_faults.Fail(c.call, ERROR_ACCESS_DENIED);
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
    // Waits through the second handle for a signal set through the first, which shows that both
    // name one event and not two of the same name.
    EXPECT_EQ(WaitForSingleObject(second.Get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(first.Get(), 0), WAIT_TIMEOUT);  // the one signal was consumed
}

TEST_F(EventsTest, NamedEventStartsAfreshOnceItsLastHandleCloses) {
    Handle first(CreateEventW(nullptr, TRUE, TRUE, u"EventsTestFresh"));
    first.Close();
    // Asks for an unsignalled event where the first was signalled and manual-reset. If the old one
    // had survived its last handle, the wait below would succeed instead of timing out.
    Handle again(CreateEventW(nullptr, TRUE, FALSE, u"EventsTestFresh"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(again.Get(), 0), WAIT_TIMEOUT);
}

TEST_F(EventsTest, NamesOfAnotherKindOrOutsideTheFolderAreRefused) {
    // Events and mutexes share one set of names, so a name taken by a mutex cannot be opened as an
    // event.
    Handle mutex(CreateMutexW(nullptr, FALSE, u"EventsTestKind"));
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestKind"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // These names would lead out of the folder that holds the named objects, so they must be
    // refused and not resolved.
    EXPECT_EQ(CreateEventW(nullptr, FALSE, FALSE, u"../escape"), nullptr);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u".."), nullptr);
}

// Once told to go: 0 when it took the signal of the event `arguments[0]`.
const ChildRole kTakeSignal("take signal", [](const ChildArguments& arguments) {
    std::string go;
    if (!std::getline(std::cin, go)) {
        // Input ended before the word to go came. The value differs from 0 and 1, and the test
        // does not count it as a win.
        return 99;
    }
    Handle mine(CreateEventW(nullptr, FALSE, FALSE, Utf16(arguments.at(0)).c_str()));
    return WaitForSingleObject(mine.Get(), 0) == WAIT_OBJECT_0 ? 0 : 1;
});

TEST_F(EventsTest, AutoResetSignalReachesExactlyOneProcess) {
    // This handle stays open for the whole test, so the event and its signal exist however late
    // the children open it.
    Handle event(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRace"));
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 4; ++i) {
        children.push_back(std::make_unique<ChildProcess>(RoleCommand("take signal", {"EventsTestRace"})));
    }
    // The signal is set before any child is told to go, so a child can look with a wait of 0 and
    // never misses it for being early.
    ASSERT_TRUE(SetEvent(event.Get()));
    // All are released before the first is waited for, so that they compete for the signal instead
    // of taking turns.
    for (auto& child : children) {
        ASSERT_TRUE(child->Write("go\n"));
    }
    int winners = 0;
    for (auto& child : children) {
        // Only exit code 0 counts. One child returning 0 and three returning 1 give one winner;
        // two winners would mean the signal was handed out twice.
        winners += child->Wait() == 0 ? 1 : 0;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_TIMEOUT);
}

// Sets the event `arguments[0]`, then does `arguments[1]` with it: 0 when
// both worked.
const ChildRole kSetEvent("set event", [](const ChildArguments& arguments) {
    // The follow-up is chosen by name because a child receives only strings. An unknown name makes
    // `at` throw, so a misspelt one is not taken for "nothing".
    const std::map<std::string, std::function<bool(HANDLE)>> thenDo = {
        {"nothing", [](HANDLE) { return true; }},
        {"wait", [](HANDLE mine) { return WaitForSingleObject(mine, 0) == WAIT_OBJECT_0; }},
        {"reset", [](HANDLE mine) { return ResetEvent(mine) != FALSE; }},
    };
    Handle mine(CreateEventW(nullptr, FALSE, FALSE, Utf16(arguments.at(0)).c_str()));
    // The && runs the set first and the follow-up only if it worked.
    return SetEvent(mine.Get()) && thenDo.at(arguments.at(1))(mine.Get()) ? 0 : 1;
});

TEST_F(EventsTest, SignalFromAnotherProcessEndsAFiniteWait) {
    // Created before the child starts. Otherwise the child could set the event and exit, and the
    // signal would vanish with its last handle.
    Handle event(CreateEventW(nullptr, FALSE, FALSE, u"EventsTestRemoteSet"));
    ChildProcess child(RoleCommand("set event", {"EventsTestRemoteSet", "nothing"}));
    // The ten seconds are only a bound; the wait ends as soon as the child sets the event.
    EXPECT_EQ(WaitForSingleObject(event.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(child.Wait(), 0);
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
    // The second handle was closed at the end of its block, so this closes the last one and the
    // next create must find the name free.
    first.Close();
    Handle third(CreateMutexW(nullptr, FALSE, u"EventsTestMutexLocal"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

const ChildRole kHoldMutexUntilKilled("hold mutex until killed", [](const ChildArguments& arguments) {
    Handle mutex(CreateMutexW(nullptr, FALSE, Utf16(arguments.at(0)).c_str()));
    if (mutex.Get() == nullptr) {
        return 1;
    }
    // The line tells the test that the mutex exists. std::endl flushes it, as buffered output
    // would never leave a process that does not end by itself.
    std::cout << "held" << std::endl;
    // pause() returns after a handled signal, so it is called again. The loop has no exit, so the
    // destructor never closes the mutex and the system alone has to clean up.
    for (;;) {
        pause();
    }
});

TEST_F(EventsTest, MutexOfACrashedProcessDisappears) {
    ChildProcess holder(RoleCommand("hold mutex until killed", {"TortoiseProc.exe"}));
    ASSERT_EQ(holder.ReadLine(), "held");
    {
        // Held in its own block so that it is closed before the kill. Still open, it would keep
        // the mutex alive in this process and the last check would fail.
        Handle seen(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
        ASSERT_NE(seen.Get(), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    }
    ASSERT_TRUE(holder.Signal(SIGKILL));
    // Death by a signal is reported as 128 plus its number, 137 for SIGKILL. Waiting here also
    // makes sure that the process is gone before the name is tried again.
    ASSERT_EQ(holder.Wait(), 128 + SIGKILL);
    Handle after(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
    ASSERT_NE(after.Get(), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

// What a process does with named objects all day long: the status cache
// program signals, hosts open, wait and probe.
bool UseNamedObjects(const char16_t* eventName, const char16_t* mutexName) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, eventName));
    Handle mutex(CreateMutexW(nullptr, FALSE, mutexName));
    // Stops at the first call that fails. The wait takes the signal just set, and the reset must
    // succeed on an event that is no longer signalled. The result is only dependable while no
    // other running process uses the same event, as its wait or reset could take the signal in
    // between.
    return event.Get() != nullptr && mutex.Get() != nullptr && SetEvent(event.Get()) &&
           WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0 && ResetEvent(event.Get());
}

// The child and the test use the same two names, so a lock held by the stopped child would be met
// by the calls made here.
constexpr const char16_t* kStoppedEvent = u"EventsTestStopped";
constexpr const char16_t* kStoppedMutex = u"EventsTestStoppedMutex";

const ChildRole kUseNamedObjectsForever("use named objects forever", [](const ChildArguments&) -> int {
    std::cout << "using" << std::endl;
    for (;;) {
        // The result is ignored: the test uses the same event, so a signal may be missed here
        // without anything being wrong.
        UseNamedObjects(kStoppedEvent, kStoppedMutex);
    }
});

TEST_F(EventsTest, AProcessStoppedAnywhereInItsCallsHoldsUpNoOther) {
    Handle kept(CreateEventW(nullptr, FALSE, FALSE, kStoppedEvent));  // the busy process never creates it afresh
    ChildProcess busy(RoleCommand("use named objects forever"));
    ASSERT_EQ(busy.ReadLine(), "using");
    // A fixed seed gives the same delays in each run. They range from 0 to 399 microseconds, so
    // that the hundred stops fall at different places in the child's calls.
    std::minstd_rand random(7);
    for (int stop = 0; stop < 100; ++stop) {
        SCOPED_TRACE(stop);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 400));
        ASSERT_TRUE(busy.Stop());
        // Runs on a thread of its own, so that a blocked call can be noticed after a time instead
        // of hanging the test.
        auto others = std::async(std::launch::async, [&] { return UseNamedObjects(kStoppedEvent, kStoppedMutex); });
        // Generous, so a slow machine never fails it; what is caught is a
        // wait that only the stopped process could end.
        const bool finished = others.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!finished) {
            // Has to come before others.get(), which would otherwise wait without end for a call
            // that only the stopped process could release.
            busy.Signal(SIGKILL);  // lets the blocked call return
        }
        EXPECT_TRUE(finished) << "a call waited for the stopped process";
        EXPECT_TRUE(others.get());
        if (!finished) {
            // The child has been killed, so there is nothing left to continue or to stop again.
            return;
        }
        ASSERT_TRUE(busy.Continue());
    }
}

TEST_F(EventsTest, EverySetIsCountedForEveryProcessWhateverTakesTheSignal) {
    constexpr const char16_t* kName = u"EventsTestCounted";
    Handle event(CreateEventW(nullptr, FALSE, FALSE, kName));
    // Made from the handle and the name together; the checks at the end show that it still follows
    // the name once this handle is closed.
    const platform::EventSetCount count(event.Get(), kName);
    const struct {
        const char* after;  // what the setting process does next
        DWORD leftHere;
    } cases[] = {
        {"nothing", WAIT_OBJECT_0},
        {"wait", WAIT_TIMEOUT},  // a wait that takes the signal
        {"reset", WAIT_TIMEOUT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        // Read again for each row, because the count only grows and carries over from one row to
        // the next.
        const std::uint64_t before = count.Current();
        ChildProcess setter(RoleCommand("set event", {"EventsTestCounted", c.after}));
        // The child has ended by now, so its set is surely in the count when it is read below.
        ASSERT_EQ(setter.Wait(), 0);
        EXPECT_EQ(count.Current(), before + 1);
        // Shows that the count rose by one whether or not the signal is still there. After
        // "nothing" this wait also takes the signal, so the next row starts with an unsignalled
        // event.
        EXPECT_EQ(WaitForSingleObject(event.Get(), 0), c.leftHere);
    }

    // The count outlives the handle it was taken from; unnamed events have none.
    event.Close();
    const std::uint64_t last = count.Current();
    // Opens the name anew after this process closed its handle; the older count must still see the
    // set made through the new handle.
    Handle reopened(CreateEventW(nullptr, FALSE, FALSE, kName));
    ASSERT_TRUE(SetEvent(reopened.Get()));
    EXPECT_EQ(count.Current(), last + 1);
    Handle unnamed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    const platform::EventSetCount none(unnamed.Get(), u"");
    ASSERT_TRUE(SetEvent(unnamed.Get()));
    // The set succeeds, yet nothing is counted for an event without a name.
    EXPECT_EQ(none.Current(), 0u);
}

}  // namespace
