// What a program learns about itself and its surroundings, libraries loaded
// by name, and other programs run for their exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/program.h"
#include "platform/run_quietly.h"
#include "platform/testing.h"
#include "platform/unique_fd.h"
#include "tests/support/sandbox.h"

namespace {

using platform::testing::FaultScope;
using platform::testing::Syscall;

TEST(ProgramArguments, KeepEveryArgumentsBytesAndEndWithNull) {
    // The empty last argument has to count as one, and bytes that are not valid UTF-8 must come
    // through unchanged.
    const std::vector<std::string> cases[] = {
        {"tarnwick"},
        {"tarnwick", "list", "/tmp/caf\xC3\xA9 dir", ""},
        {"tarnwick", "get", "latin1-\xE4.txt"},  // not UTF-8: POSIX names are bytes
    };
    for (const auto& arguments : cases) {
        // Holds no null pointer at its end, unlike the argv of main. The null checked at the end
        // of the test therefore has to come from ProgramArguments itself.
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        const platform::ProgramArguments read(static_cast<int>(argv.size()), argv.data());
        ASSERT_EQ(read.Count(), static_cast<int>(arguments.size()));
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            EXPECT_EQ(read.Values()[i], arguments[i]);
        }
        EXPECT_EQ(read.Values()[arguments.size()], nullptr);
    }
}

TEST(ProgramFolder, IsTheFolderOfThisTestProgram) {
    // Compares the folders themselves and not their spelling, so a path through a symbolic link
    // counts as the same.
    EXPECT_TRUE(std::filesystem::equivalent(platform::ProgramFolder(), TARNWICK_BIN_DIR)) << platform::ProgramFolder();
}

// A standard stream of this process pointed, for the life of this object,
// at `fd`.
class StreamOn {
public:
    // The stream is duplicated into m_saved before dup2 overwrites it; the other way round the
    // original would be lost. `fd` stays the caller's and is not closed here.
    StreamOn(int stream, int fd) : m_stream(stream), m_saved(dup(stream)) { dup2(fd, stream); }
    // Puts the original back first. The saved copy is a member, so it is closed only after this
    // body has run.
    ~StreamOn() { dup2(m_saved.Get(), m_stream); }
    StreamOn(const StreamOn&) = delete;
    StreamOn& operator=(const StreamOn&) = delete;

private:
    int m_stream;
    platform::UniqueFd m_saved;
};

TEST(StandardErrorIsTerminal, OnlyForATerminal) {
    // A pseudo-terminal, so the test also works where no terminal is attached. O_NOCTTY keeps it
    // from becoming the controlling terminal of this process.
    const platform::UniqueFd terminal(posix_openpt(O_RDWR | O_NOCTTY));
    ASSERT_TRUE(terminal.Valid());
    // Both grantpt and unlockpt have to succeed before the other side can be opened.
    ASSERT_EQ(grantpt(terminal.Get()), 0);
    ASSERT_EQ(unlockpt(terminal.Get()), 0);
    const platform::UniqueFd follower(open(ptsname(terminal.Get()), O_RDWR | O_NOCTTY));
    ASSERT_TRUE(follower.Valid());
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const platform::UniqueFd pipeRead(pipeEnds[0]);
    const platform::UniqueFd pipeWrite(pipeEnds[1]);
    {
        const StreamOn onTerminal(STDERR_FILENO, follower.Get());
        EXPECT_TRUE(platform::StandardErrorIsTerminal());
        // A terminal that cannot be asked is taken for none.
        FaultScope faults;
        // The stream is still the terminal that was recognised above, so only the failing call can
        // change the answer.
        faults.Fail(Syscall::Isatty, EIO);
        EXPECT_FALSE(platform::StandardErrorIsTerminal());
    }
    {
        const StreamOn onPipe(STDERR_FILENO, pipeWrite.Get());
        EXPECT_FALSE(platform::StandardErrorIsTerminal());
    }
}

TEST(DynamicLibrary, FindsWhatTheLibraryExportsAndNothingElse) {
    const platform::DynamicLibrary library(TARNWICK_BIN_DIR "/Tarnwick.wdx64");
    ASSERT_TRUE(library.Loaded()) << library.Error();
    EXPECT_TRUE(library.Error().empty());
    // Find knows only the name, so the cast has to match the exported function's real signature; a
    // wrong one would compile just the same. The pointer may be used only while `library` keeps
    // the file loaded.
    const auto getSupportedField =
        reinterpret_cast<int (*)(int, char*, char*, int)>(library.Find("ContentGetSupportedField"));
    ASSERT_NE(getSupportedField, nullptr);
    char name[256] = {};
    char units[256] = {};
    EXPECT_EQ(getSupportedField(0, name, units, sizeof name), 8);
    EXPECT_STREQ(name, "SVN Author");
    EXPECT_EQ(library.Find("NoSuchFunction"), nullptr);
}

TEST(DynamicLibrary, SaysWhyALibraryDidNotLoad) {
    const std::string missing = "/nonexistent/Tarnwick.wdx64";
    const platform::DynamicLibrary library(missing);
    EXPECT_FALSE(library.Loaded());
    // The message has to name the path, so that a reader can tell which library was meant.
    EXPECT_NE(library.Error().find(missing), std::string::npos) << library.Error();
    EXPECT_EQ(library.Find("ContentGetValueW"), nullptr);
}

TEST(RunQuietly, GivesTheExitCodeOfWhatRanAndNothingForWhatDidNot) {
    const tarnwick::test::ScopedEnvironment inherited("TARNWICK_RUN_QUIETLY", "seen");
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::optional<int> exitCode;
    } cases[] = {
        {"success", "/bin/true", {}, 0},
        {"an exit code of its own", "/bin/sh", {"-c", "exit 3"}, 3},
        {"arguments arrive unsplit", "/bin/sh", {"-c", "test \"$1\" = 'a b' && test $# = 1", "sh", "a b"}, 0},
        {"arguments arrive in order", "/bin/sh", {"-c", "test \"$1$2\" = ab", "sh", "b", "a"}, 1},
        {"the environment comes along", "/bin/sh", {"-c", "test \"$TARNWICK_RUN_QUIETLY\" = seen"}, 0},
        {"no such program", "/nonexistent/program", {}, std::nullopt},
        {"a bare name is not looked up in PATH", "sh", {"-c", "exit 0"}, std::nullopt},
        {"killed by a signal", "/bin/sh", {"-c", "kill -KILL $$"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::RunQuietly(c.program, c.arguments), c.exitCode);
    }
}

TEST(RunQuietly, NothingTheProgramWritesReachesOurOutput) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const platform::UniqueFd readEnd(ends[0]);
    platform::UniqueFd writeEnd(ends[1]);
    std::optional<int> exitCode;
    {
        // Both streams lead into the pipe while the program runs, so anything it wrote to an
        // inherited stream would wait there. The block's end puts the real streams back and with
        // that closes these two copies of the write end.
        const StreamOn output(STDOUT_FILENO, writeEnd.Get());
        const StreamOn errors(STDERR_FILENO, writeEnd.Get());
        exitCode = platform::RunQuietly("/bin/sh", {"-c", "echo out; echo errors >&2"});
    }
    // The read below ends only once no write end is left open.
    writeEnd.Reset();
    char leaked[64];
    // A result of 0 is the end of the pipe with nothing in it. With a write end still open the
    // call would wait for ever.
    EXPECT_EQ(read(readEnd.Get(), leaked, sizeof leaked), 0) << "the program's output came through";
    EXPECT_EQ(exitCode, 0);
}

TEST(RunQuietly, AFailedStartIsNothingAndAnInterruptedWaitGoesOn) {
    {
        // In a block of its own, so that its fault is gone before the second scope begins.
        FaultScope faults;
        faults.Fail(Syscall::PosixSpawn, ENOMEM);
        EXPECT_EQ(platform::RunQuietly("/bin/true", {}), std::nullopt);
    }
    FaultScope faults;
    // Interrupts only the first wait. The second one must fetch the real code, 3, which makes the
    // two calls counted below; giving up after the first would lose the code.
    faults.Fail(Syscall::Waitpid, EINTR);
    EXPECT_EQ(platform::RunQuietly("/bin/sh", {"-c", "exit 3"}), 3);
    EXPECT_EQ(faults.Calls(Syscall::Waitpid), 2u);
}

TEST(ProgramInPath, TakesTheFirstExecutableFileOfThatNameInPathOrder) {
    const tarnwick::test::TempDir dir;
    // Each folder but the last two holds something that is not a program to run.
    for (const char* folder : {"plain", "folder", "first", "second"}) {
        ASSERT_EQ(mkdir((dir / folder).c_str(), 0700), 0);
    }
    tarnwick::test::WriteFile(dir / "plain/tool", "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(mkdir((dir / "folder/tool").c_str(), 0700), 0);
    // Both files can be run and differ only in their exit code, 4 or 5, so running the one found
    // shows which it was.
    for (const char* folder : {"first", "second"}) {
        tarnwick::test::WriteFile(dir / folder + "/tool", std::string("#!/bin/sh\nexit ") +
                                                              (std::string(folder) == "first" ? "4" : "5") + "\n");
        ASSERT_EQ(chmod((dir / folder + "/tool").c_str(), 0700), 0);
    }
    // The search passes an empty entry, a folder that does not exist, a file without execute
    // permission and a folder named "tool" before it reaches first/tool. None of these may end it
    // early.
    const tarnwick::test::ScopedEnvironment path("PATH", ":" + dir / "missing" + ":" + dir / "plain" + ":" +
                                                             dir / "folder" + ":" + dir / "first" + ":" +
                                                             dir / "second");
    const std::string found = platform::ProgramInPath("tool");
    EXPECT_EQ(found, dir / "first/tool");
    EXPECT_EQ(platform::RunQuietly(found, {}), 4);
    EXPECT_EQ(platform::ProgramInPath("absent"), "");
    // A name with a folder in it is a path already, not a name to look up.
    EXPECT_EQ(platform::ProgramInPath("first/tool"), "");
    // An empty name must not match the folders themselves.
    EXPECT_EQ(platform::ProgramInPath(""), "");
}

TEST(ProgramInPath, FindsNothingWithoutPath) {
    // No built-in list of folders steps in when PATH is missing, although sh is there: the tests
    // above run it as /bin/sh.
    const tarnwick::test::ScopedEnvironment path("PATH", std::nullopt);
    EXPECT_EQ(platform::ProgramInPath("sh"), "");
}

}  // namespace
