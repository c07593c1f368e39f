/*
 * Starts a program for a trial, gathers what it writes to standard error until an expected text
 * appears, and ends it when the object goes. The program inherits the environment, so a
 * TrialRuntimeFolder made beforehand points it at a fresh private folder; that folder must outlive
 * the run, because its destructor removes it.
 */
#include "platform/trial_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/posix.h"
#include "spawn_actions.h"
#include "syscalls.h"

namespace platform {
namespace {

// The time a program has between SIGTERM and SIGKILL.
constexpr auto kGraceToEnd = std::chrono::seconds(2);

// mkdir refuses a name that exists, a symbolic link too, so a name another
// user guessed first is skipped rather than used.
std::string MakeFreshFolder() {
    std::error_code error;
    const std::filesystem::path parent = std::filesystem::temp_directory_path(error);
    if (error) {
        errno = error.value();
        return {};
    }
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        const std::string folder = (parent / ("tarnwick-trial-" + std::string(suffix))).string();
        if (sys::Mkdir(folder.c_str(), 0700) == 0) {
            return folder;
        }
        // Only a taken name leads to another attempt; other errors would most likely repeat.
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// True when the child was collected now or there is none left to collect (ECHILD). With WNOHANG a
// running child gives 0 and so false.
bool Reaped(pid_t process, int options) {
    pid_t waited = 0;
    while ((waited = sys::Waitpid(process, nullptr, options)) < 0 && errno == EINTR) {
    }
    return waited == process || (waited < 0 && errno == ECHILD);
}

}  // namespace

TrialRuntimeFolder::TrialRuntimeFolder() : m_path(MakeFreshFolder()) {
    if (m_path.empty()) {
        return;
    }
    // The old value is saved before setenv, which may invalidate the pointer from getenv.
    if (const char* previous = std::getenv(kPrivateFolderVariable); previous != nullptr) {
        m_previous = previous;
    }
    setenv(kPrivateFolderVariable, m_path.c_str(), 1);
}

TrialRuntimeFolder::~TrialRuntimeFolder() {
    if (m_path.empty()) {
        return;
    }
    // A variable that was not set before is removed rather than left empty, as programs can tell
    // the two apart.
    if (m_previous) {
        setenv(kPrivateFolderVariable, m_previous->c_str(), 1);
    } else {
        unsetenv(kPrivateFolderVariable);
    }
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

TrialRun::TrialRun(const std::string& program, const std::vector<std::string>& arguments) {
    int ends[2];
    // Close-on-exec keeps both pipe ends out of the program; it gets only the copy placed on its
    // standard error.
    if (sys::Pipe2(ends, O_CLOEXEC) != 0) {
        return;
    }
    m_errors = UniqueFd(ends[0]);
    // Closed when the constructor returns. If this process kept a write end, reading would never
    // reach end of file after the program exits.
    const UniqueFd errorsOfChild(ends[1]);
    SpawnActions actions;
    if (!actions.OutputToNowhere() || !actions.ErrorsInto(errorsOfChild.Get())) {
        return;
    }
    m_process = Spawn(program, arguments, actions);
}

TrialRun::~TrialRun() {
    // No child was started. kill with 0 would signal this process's own group.
    if (m_process <= 0) {
        return;
    }
    // A program that still writes must not block on a full pipe nobody reads.
    m_errors.Reset();
    if (sys::Kill(m_process, SIGTERM) == 0) {
        const auto deadline = std::chrono::steady_clock::now() + kGraceToEnd;
        while (!Reaped(m_process, WNOHANG)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                // SIGKILL cannot be caught or ignored, so the reaping after it may block.
                sys::Kill(m_process, SIGKILL);
                Reaped(m_process, 0);
                break;
            }
            // Polls no descriptors, just to sleep 10 ms between checks.
            sys::Poll(nullptr, 0, 10);
        }
    } else {
        Reaped(m_process, 0);
    }
}

bool TrialRun::AwaitOutput(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The whole collected output is searched, so a text split over two reads is found, and one
    // seen by an earlier call succeeds at once.
    while (m_output.find(text) == std::string::npos) {
        if (!m_errors.Valid()) {
            return false;
        }
        // Worked out anew in each round, so interruptions and partial output do not extend the
        // limit. Less than a millisecond rounds down to 0 and counts as expired.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{m_errors.Get(), POLLIN, 0};
        const int ready = sys::Poll(&readable, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = sys::Read(m_errors.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file or a read error closes the pipe, and the next round returns false. Later
        // calls can still find text in what was collected.
        if (got <= 0) {
            m_errors.Reset();
        } else {
            m_output.append(buffer, static_cast<std::size_t>(got));
        }
    }
    return true;
}

}  // namespace platform
