// The fuzz targets' wait for an answer runs under libFuzzer, whose timer
// signal arrives about once a minute: a wait that a signal cut short read as
// "no answer in time" and failed long runs with a finding that was none.
// Here a timer signal every 5 ms interrupts a wait for data that comes after
// 200 ms.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/unique_fd.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

volatile sig_atomic_t g_interruptions = 0;

void CountInterruption(int) { g_interruptions = g_interruptions + 1; }

}  // namespace

int main() {
    using namespace std::chrono_literals;
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) == 0);
    const platform::UniqueFd reader(ends[0]);
    const platform::UniqueFd writer(ends[1]);

    // Without SA_RESTART, as libFuzzer installs its handler: poll is cut short.
    struct sigaction action {};
    action.sa_handler = CountInterruption;
    FUZZ_CHECK(sigaction(SIGALRM, &action, nullptr) == 0);
    const itimerval every5ms{{0, 5000}, {0, 5000}};
    FUZZ_CHECK(setitimer(ITIMER_REAL, &every5ms, nullptr) == 0);

    std::thread answer([&writer] {
        std::this_thread::sleep_for(200ms);
        const char byte = 1;
        FUZZ_CHECK(send(writer.Get(), &byte, 1, MSG_NOSIGNAL) == 1);
    });
    const bool readable = tarnwick::fuzz::WaitReadable(reader.Get(), 10s);
    answer.join();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);

    FUZZ_CHECK(g_interruptions > 0);
    FUZZ_CHECK(readable);
    // And a wait with nothing to come still ends when its time is up.
    char byte = 0;
    FUZZ_CHECK(recv(reader.Get(), &byte, 1, 0) == 1);
    FUZZ_CHECK(!tarnwick::fuzz::WaitReadable(reader.Get(), 20ms));
    std::puts("a wait outlasts signals and ends in time");
    return 0;
}
