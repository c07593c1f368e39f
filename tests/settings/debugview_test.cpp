/*
 * Runs the debug viewer in a forked child and reads what it prints through pipes. A test first
 * waits for the child to report that it is listening, then sends texts with the OutputDebugString
 * functions, compares the standard output and ends the child with SIGTERM. The command line is
 * tested apart from this by starting the built program.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/debugview.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"

namespace {

constexpr int kWaitMs = 10000;  // only a bound for a broken build

// Reads from `fd` until `wanted` has arrived (or the bound passes).
std::string ReadUntil(int fd, const std::string& wanted) {
    std::string got;
    // The search covers everything received so far, so a text split over several reads is found.
    // The result may hold more than was wanted, or less after a timeout or the end of the stream.
    // The bound applies to each wait, not to the whole call.
    while (got.find(wanted) == std::string::npos) {
        pollfd waiting{fd, POLLIN, 0};
        char chunk[4096];
        if (poll(&waiting, 1, kWaitMs) <= 0) {
            break;
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
}

int RunViewer() { return tarnwick::host::RunDebugView(); }

// The viewer runs in a child process, as `tarnwick debugview` would.
class RunningViewer {
public:
    RunningViewer() {
        int out[2];
        int err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // _exit leaves without running the exit handlers and flushing the buffers that the
            // child inherited from the test process.
            _exit(RunViewer());
        }
        // With the parent's write ends closed, reading reports the end of the stream once the
        // child is gone instead of running into the bound.
        close(out[1]);
        close(err[1]);
        m_stdout = out[0];
        m_stderr = err[0];
    }
    ~RunningViewer() {
        // m_child is -1 if no child was started or it has been stopped already; kill with -1 would
        // signal every process it may reach.
        if (m_child > 0) {
            Stop();
        }
        close(m_stdout);
        close(m_stderr);
    }
    bool WaitUntilListening() { return ReadUntil(m_stderr, "listening").find("listening") != std::string::npos; }
    int Output() const { return m_stdout; }
    // Returns the exit code, or a value below -100 if a signal ended the child: SIGTERM, number
    // 15, gives -115. So 0 proves that the viewer handled the signal and exited by itself. Call it
    // once at most, and only with a running child.
    int Stop() {
        kill(m_child, SIGTERM);
        int status = 0;
        waitpid(m_child, &status, 0);
        m_child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -100 - WTERMSIG(status);
    }

private:
    pid_t m_child = -1;
    int m_stdout = -1;
    int m_stderr = -1;
};

TEST(DebugView, PrintsEachTextAsUtf8UntilTerminated) {
    RunningViewer viewer;
    ASSERT_TRUE(viewer.WaitUntilListening());
    OutputDebugStringA("CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed");
    OutputDebugStringW(u"SVNFolderStatus::BuildCache: building cache for \\wc\\\u00e4.txt\n");
    const std::string expected =
        "CRemoteCacheLink::EnsurePipeOpen: CreateEvent failed"
        "SVNFolderStatus::BuildCache: building cache for \\wc\\\xC3\xA4.txt\n";
    EXPECT_EQ(ReadUntil(viewer.Output(), expected), expected);
    // Must come while the child still listens; with no viewer in its way this call would start
    // listening itself and not return.
    EXPECT_EQ(RunViewer(), 1);  // a second viewer is refused
    EXPECT_EQ(viewer.Stop(), 0);
}

TEST(DebugView, HelpAndUsage) {
    const std::string host = std::string(TARNWICK_BIN_DIR) + "/tarnwick";
    const auto help = tarnwick::test::Run({host, "debugview", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: tarnwick debugview"), std::string::npos) << help.output;
    const auto bogus = tarnwick::test::Run({host, "debugview", "--bogus"});
    EXPECT_EQ(bogus.exitCode, 2);
    EXPECT_NE(bogus.output.find("not expected: --bogus"), std::string::npos) << bogus.output;
}

}  // namespace
