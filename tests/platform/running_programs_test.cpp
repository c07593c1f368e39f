// This user's running programs as the system lists them, and the limit on
// the folders they may watch.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder_watch_limit.h"
#include "platform/running_programs.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

using tarnwick::test::ChildProcess;
using tarnwick::test::TempDir;
using CommandLines = std::vector<std::vector<std::string>>;
using Programs = std::vector<platform::RunningProgram>;

// Says ready once the shell runs, then blocks until its input ends. At that point read fails, and
// the closing colon turns the exit status back into 0, which Probe::End expects.
const std::string kWaits = "echo ready; read line; :";

CommandLines CommandLinesOf(const std::string& name) {
    CommandLines found;
    for (const auto& program : platform::ProgramsRunning(name)) {
        found.push_back(program.commandLine);
    }
    return found;
}

// A shell under a name of its own, started when it says so, that waits until
// its input ends.
class Probe {
public:
    // Returns only after the shell has printed ready, so the process surely runs under its own
    // name by the time a test lists it. The prefix is a command put in front of the program, such
    // as setpriv.
    Probe(const std::string& program, const std::vector<std::string>& prefix, const std::vector<std::string>& arguments,
          const std::string& folder = {})
        : m_shell(Command(program, prefix, arguments),
                  {.output = tarnwick::test::ChildOptions::Output::Pipe, .folder = folder}) {
        EXPECT_EQ(m_shell.ReadLine(), "ready");
    }

    // Waits for the process to exit, so a list taken afterwards can no longer hold it.
    void End() {
        m_shell.CloseInput();
        EXPECT_EQ(m_shell.Wait(), 0);
    }

private:
    static std::vector<std::string> Command(const std::string& program, std::vector<std::string> command,
                                            const std::vector<std::string>& arguments) {
        // The vector was taken by value and already holds the prefix, so the order becomes prefix,
        // program, arguments.
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    ChildProcess m_shell;
};

TEST(ProgramsRunning, ListsEachRunningProcessOfTheProgramWithItsArgumentsAsGiven) {
    const TempDir dir;
    // The process id keeps the name apart from that of another run of these tests at the same
    // time.
    const std::string name = "probe" + std::to_string(getpid());
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sh", program);
    // After the script, the shell takes "probe" as its $0 and the rest as parameters. The one with
    // a space and the empty one show that arguments are neither split nor dropped.
    const std::vector<std::string> arguments{"-c", kWaits, "probe", "a b", ""};
    std::vector<std::string> commandLine{program};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());

    EXPECT_EQ(CommandLinesOf(name), CommandLines{});
    Probe first(program, {}, arguments);
    EXPECT_EQ(CommandLinesOf(name), CommandLines{commandLine});
    {
        Probe second(program, {}, {"-c", kWaits});
        // Compares the number alone, so the order of the two processes is left open.
        EXPECT_EQ(CommandLinesOf(name).size(), 2u);
        second.End();
    }
    EXPECT_EQ(CommandLinesOf(name), CommandLines{commandLine});
    EXPECT_EQ(CommandLinesOf(name.substr(1)), CommandLines{}) << "the whole name, not a part";
    first.End();
    EXPECT_EQ(CommandLinesOf(name), CommandLines{});
}

TEST(ProgramsRunning, LeavesOutOtherUsersProcesses) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running a program as another user needs root";
    }
    const TempDir dir;
    // The other user must be able to enter the folder to run the program in it.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    const std::string name = "other" + std::to_string(getpid());
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sh", program);
    // A number from 40000 to 59999: process 123456 gives 40000 + 3456 = 43456.
    const std::string user = std::to_string(40000 + getpid() % 20000);
    // setpriv changes the user and then becomes the program by exec, so this process bears the
    // same name as the one below and differs from it in its user.
    Probe other(program, {"setpriv", "--reuid", user, "--regid", user, "--clear-groups"}, {"-c", kWaits});
    Probe own(program, {}, {"-c", kWaits});
    EXPECT_EQ(CommandLinesOf(name), (CommandLines{{program, "-c", kWaits}}));
    own.End();
    other.End();
}

TEST(ProgramsRunning, TellsTheFolderEachRunsIn) {
    const TempDir dir;
    const std::string name = "where" + std::to_string(getpid());
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sh", program);
    std::filesystem::create_directory(dir / "work");
    // Resolves links in the path, as the system reports a process's folder without them.
    const std::string folder = std::filesystem::canonical(dir / "work");
    Probe probe(program, {}, {"-c", kWaits}, folder);
    EXPECT_EQ(platform::ProgramsRunning(name), (Programs{{{program, "-c", kWaits}, folder}}));
    probe.End();
}

TEST(FolderWatchLimit, IsTheOneTheSystemReports) {
    std::string reported = tarnwick::test::RunOrFail({"sysctl", "-n", "fs.inotify.max_user_watches"});
    // Cuts the line end off: in "65536\n" the last other character is at 4, so erasing starts at
    // 5. For output of line ends alone, npos + 1 wraps to 0 and everything goes.
    reported.erase(reported.find_last_not_of('\n') + 1);
    const auto limit = platform::FolderWatchLimit();
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(std::to_string(*limit), reported);
}

}  // namespace
