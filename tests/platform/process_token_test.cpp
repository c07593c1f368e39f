// Starting detached programs, and the token of this process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"
#include "platform/unique_fd.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"
#include "tests/support/text.h"

namespace {

using tarnwick::test::ReadFile;
using tarnwick::test::TempDir;
using tarnwick::test::WindowsForm;
using tarnwick::test::WriteFile;

// Waits for a detached program to leave its result; the program runs on its
// own, so there is nothing else to wait for.
std::string AwaitFile(const std::string& path) {
    // The wait has a limit: 1000 rounds of 10 ms make about ten seconds, then a marker text comes
    // back instead of a hang. A file that exists is read at once, so the program must put its
    // result in place in one step, as report.sh does with its last mv.
    for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::filesystem::exists(path) ? ReadFile(path) : std::string("(no output)");
}

// The mode is set by chmod after the file is written, because the umask filters the mode a file is
// created with but not chmod's.
std::string MakeExecutable(const TempDir& dir, const std::string& name, const std::string& content, mode_t mode) {
    const std::string path = dir / name;
    WriteFile(path, content);
    chmod(path.c_str(), mode);
    return path;
}

// Passes the program as the application name and leaves the command line and the environment block
// null, so the program gets this process's environment. A null directory means our current one.
// Callers read GetLastError right after, before another call can change it.
BOOL Start(const std::string& program, const char16_t* directory, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    const std::u16string application = WindowsForm(program);
    return CreateProcessW(application.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, directory, &startup,
                          &info);
}

using platform::testing::Api;

class ProcessTokenTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test starts with a scope of
    // its own and faults set in one are not carried into the next.
    platform::testing::FaultScope m_faults;
};

TEST_F(ProcessTokenTest, ProgramRunsDetachedWithNothingOfOurs) {
    TempDir dir;
    const platform::UniqueFd leak(open("/dev/null", O_RDONLY));  // deliberately inheritable
    ASSERT_TRUE(leak.Valid());
    // The script learns from the environment which descriptor to look for under /proc/$$/fd. The
    // descriptor was opened without O_CLOEXEC, so exec alone would not close it.
    setenv("PROCESS_TEST_LEAK_FD", std::to_string(leak.Get()).c_str(), 1);
    setenv("PROCESS_TEST_VALUE", "inherited", 1);
    // Field 6 of /proc/PID/stat is the session id; cutting at blanks works because the script's
    // name has none. The report is gathered in $0.tmp and renamed to $0.out, so AwaitFile can't
    // read half of it.
    const std::string script = MakeExecutable(dir, "report.sh",
                                              "#!/bin/sh\n"
                                              "{ echo \"sid $(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                              "  echo \"cwd $(pwd)\"\n"
                                              "  echo \"env $PROCESS_TEST_VALUE\"\n"
                                              "  if [ -e /proc/$$/fd/$PROCESS_TEST_LEAK_FD ]; then echo leaked; "
                                              "else echo closed; fi\n"
                                              "  echo \"stdin $(readlink /proc/$$/fd/0)\"\n"
                                              "} > \"$0.tmp\"\n"
                                              "mv \"$0.tmp\" \"$0.out\"\n",
                                              0755);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    // Has to outlive the cases below, which keep only a pointer to its characters.
    const std::u16string otherDirectory = WindowsForm(dir.Path());
    struct Case {
        const char16_t* directory;
        std::string expectedCwd;
    };
    const Case cases[] = {{nullptr, cwd}, {otherDirectory.c_str(), dir.Path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedCwd);
        // The report of the case before would otherwise end the wait at once and be checked in
        // place of the new one.
        std::filesystem::remove(script + ".out");
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(Start(script, c.directory, info)) << GetLastError();
        // Both handles are closed before the report is awaited, so the program has to get on
        // without them.
        EXPECT_TRUE(CloseHandle(info.hThread));
        EXPECT_TRUE(CloseHandle(info.hProcess));
        EXPECT_GT(info.dwProcessId, 0u);
        // The intermediate process is reaped at once and the program is not our child.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        // ECHILD means there is no child at all, neither running nor ended. A child still running
        // would have made waitpid return 0.
        EXPECT_EQ(errno, ECHILD);

        const std::string report = AwaitFile(script + ".out");
        // The program must not share our session: if ours were 4711, a line "sid 4711" in the
        // report would fail here.
        EXPECT_EQ(report.find("sid " + std::to_string(getsid(0)) + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("cwd " + c.expectedCwd + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("env inherited\n"), std::string::npos) << report;
        EXPECT_NE(report.find("closed\n"), std::string::npos) << report;
        EXPECT_NE(report.find("stdin /dev/null\n"), std::string::npos) << report;
    }
}

// Both handles of a started program are signalled once it has ended, as
// Windows signals a process and its thread, though it is not our child.
TEST_F(ProcessTokenTest, HandlesOfAStartedProgramAreSignalledWhenItEnds) {
    TempDir dir;
    // The script runs until the .go file appears. That makes the first check below free of timing:
    // the program can't have ended by then, however slow the machine is.
    const std::string script =
        MakeExecutable(dir, "waits.sh", "#!/bin/sh\nwhile [ ! -e \"$0.go\" ]; do sleep 0.01; done\n", 0755);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(Start(script, nullptr, info)) << GetLastError();
    for (const HANDLE handle : {info.hProcess, info.hThread}) {
        // A timeout of 0 only asks for the state and does not wait.
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    }
    WriteFile(script + ".go", "");
    for (const HANDLE handle : {info.hProcess, info.hThread}) {
        // Ten seconds is an upper limit, not a delay: the wait returns as soon as the handle is
        // signalled.
        EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(CloseHandle(handle));
    }
}

// Sees whether this process forked: every child that ends sends SIGCHLD,
// which stays pending while blocked here (the test runs on one thread).
class ForkWitness {
public:
    // Blocks the signal first and then calls Forked once to take away a SIGCHLD that was already
    // pending, so the first answer a test gets covers only children that ended after this point.
    ForkWitness() {
        sigemptyset(&m_childSignal);
        sigaddset(&m_childSignal, SIGCHLD);
        pthread_sigmask(SIG_BLOCK, &m_childSignal, &m_previous);
        Forked();
    }
    ~ForkWitness() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    ForkWitness(const ForkWitness&) = delete;
    ForkWitness& operator=(const ForkWitness&) = delete;

    // Whether a child ended since the last call.
    bool Forked() {
        // With a zero timeout sigtimedwait does not wait: it takes a pending SIGCHLD and returns
        // its number, or returns -1. Taking it resets the answer for the next call. Several ended
        // children leave just one pending signal, so this tells whether, not how many.
        const timespec none{0, 0};
        return sigtimedwait(&m_childSignal, nullptr, &none) == SIGCHLD;
    }

private:
    sigset_t m_childSignal;
    sigset_t m_previous;
};

TEST_F(ProcessTokenTest, ExecFailureIsReportedByTheCall) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder.exe");
    struct Case {
        std::string program;
        DWORD error;
        bool forks;  // only a file that exec itself must judge costs a process
    };
    // A missing file and a missing folder give the same error. "garbage" has its execute bit set
    // but neither a #! line nor a program format, so its mode and type don't give it away and only
    // exec can refuse it.
    const Case cases[] = {
        {dir / "TSVNCache.exe", ERROR_FILE_NOT_FOUND, false},
        {dir / "missing/TSVNCache.exe", ERROR_FILE_NOT_FOUND, false},
        {MakeExecutable(dir, "plain.txt", "#!/bin/sh\n", 0644), ERROR_ACCESS_DENIED, false},
        {dir / "folder.exe", ERROR_ACCESS_DENIED, false},
        {MakeExecutable(dir, "garbage", "not a program", 0755), ERROR_BAD_EXE_FORMAT, true},
    };
    ForkWitness witness;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        PROCESS_INFORMATION info{};
        EXPECT_FALSE(Start(c.program, nullptr, info));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        // Asked in each round, also where no fork is expected, because the call uses up the
        // pending signal. The waitpid above shows that the failed child was already reaped when
        // the call returned.
        EXPECT_EQ(witness.Forked(), c.forks);
    }
    // /bin/true would start, so the failure below can only come from this fault.
    m_faults.Fail(Api::CreateProcessW, ERROR_ACCESS_DENIED);
    PROCESS_INFORMATION info{};
    EXPECT_FALSE(Start("/bin/true", nullptr, info));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTokenTest, TokenStatisticsNameTheUserAsLogonSession) {
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD needed = 0;
    // The usual first call without a buffer: it fails but tells the size needed.
    EXPECT_FALSE(GetTokenInformation(token, TokenStatistics, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(needed, 56u);
    TOKEN_STATISTICS statistics{};
    // One byte less than the 56 asked for is still refused.
    EXPECT_FALSE(GetTokenInformation(token, TokenStatistics, &statistics, 55, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    ASSERT_TRUE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &needed));
    // The user stands in for the logon session: the low part is the effective user id and the high
    // part stays zero.
    EXPECT_EQ(statistics.AuthenticationId.LowPart, geteuid());
    EXPECT_EQ(statistics.AuthenticationId.HighPart, 0);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(GetTokenInformation(token, TokenStatistics, &statistics, sizeof(statistics), &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTokenTest, IntegrityLabelCarriesTheLevelAsLastSubAuthority) {
    const DWORD natural = geteuid() == 0 ? SECURITY_MANDATORY_HIGH_RID : SECURITY_MANDATORY_MEDIUM_RID;
    struct Case {
        DWORD forced;
        DWORD expected;
    };
    // Forcing 0 forces nothing, so the level then follows from the user: high for root, medium for
    // others.
    const Case cases[] = {{0, natural},
                          {SECURITY_MANDATORY_LOW_RID, SECURITY_MANDATORY_LOW_RID},
                          {SECURITY_MANDATORY_HIGH_RID, SECURITY_MANDATORY_HIGH_RID}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forced);
        m_faults.ForceIntegrityLevel(c.forced);
        HANDLE token = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_QUERY_SOURCE, &token));
        // The size is asked for first and the buffer allocated to match, because the label's SID
        // has to fit in the same buffer as the structure.
        DWORD needed = 0;
        ASSERT_FALSE(GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &needed));
        ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        void* buffer = LocalAlloc(LMEM_FIXED, needed);
        ASSERT_NE(buffer, nullptr);
        ASSERT_TRUE(GetTokenInformation(token, TokenIntegrityLevel, buffer, needed, &needed));
        // Points to the SID the label refers to, which is read before the buffer is freed below.
        PSID sid = static_cast<TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
        const BYTE expectedHeader[8] = {1, 1, 0, 0, 0, 0, 0, 16};
        EXPECT_EQ(std::memcmp(sid, expectedHeader, 8), 0);
        const UCHAR count = *GetSidSubAuthorityCount(sid);
        // The index of the last sub-authority is the count less one, so a count of 1 reads index
        // 0.
        EXPECT_EQ(*GetSidSubAuthority(sid, count - 1u), c.expected);
        EXPECT_EQ(LocalFree(buffer), nullptr);
        CloseHandle(token);
    }
}

TEST_F(ProcessTokenTest, TokenQueriesFailOnRequest) {
    HANDLE token = nullptr;
    EXPECT_FALSE(OpenProcessToken(reinterpret_cast<HANDLE>(0x1234), TOKEN_QUERY, &token));
    m_faults.Fail(Api::OpenProcessToken, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    // The same call now succeeds: a fault set this way answers one call and is then used up.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    m_faults.Fail(Api::GetTokenInformation, ERROR_ACCESS_DENIED);
    DWORD needed = 0;
    EXPECT_FALSE(GetTokenInformation(token, TokenStatistics, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The injected failure leaves the size untouched, unlike the too-small buffer in the
    // statistics test, which sets it to 56.
    EXPECT_EQ(needed, 0u);
    CloseHandle(token);
}

}  // namespace
