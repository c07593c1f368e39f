// What the status cache program lets go of when it starts, and that each
// step it cannot take leaves the others done. Each case runs in a child
// process, as it changes the folder and descriptors of the whole process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>

#include "platform/starter_ties.h"
#include "platform/testing.h"
#include "platform/unique_fd.h"

namespace {

using platform::testing::FaultScope;
using platform::testing::Syscall;

struct LeftBehind {
    bool inRoot = false;
    bool inheritedOpen = false;
    bool errorStreamIsNull = false;
};

bool IsNullDevice(int fd) {
    struct stat stream {};
    struct stat null {};
    return fstat(fd, &stream) == 0 && stat("/dev/null", &null) == 0 && stream.st_rdev == null.st_rdev &&
           S_ISCHR(stream.st_mode);
}

// Lets go of the starter in a child process, with `failing` failing there;
// what it left behind, as bits of the child's exit code.
std::optional<LeftBehind> LetGoInChild(std::optional<Syscall> failing) {
    const platform::UniqueFd inherited(dup(STDIN_FILENO));
    if (!inherited.Valid()) {
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child == 0) {
        // Standard error as a starter may leave it: anything but /dev/null.
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) {
            _exit(255);
        }
        FaultScope faults;
        if (failing) {
            faults.Fail(*failing, EPERM, 1, platform::testing::kEveryCall);
        }
        platform::LetGoOfTheStarter(false);
        char folder[PATH_MAX];
        const bool inRoot = getcwd(folder, sizeof folder) != nullptr && std::string(folder) == "/";
        const bool open = fcntl(inherited.Get(), F_GETFD) != -1;
        _exit((inRoot ? 1 : 0) | (open ? 2 : 0) | (IsNullDevice(STDERR_FILENO) ? 4 : 0));
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return std::nullopt;
    }
    const int bits = WEXITSTATUS(status);
    return LeftBehind{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

TEST(StarterTies, EachStepThatFailsLeavesTheOthersDone) {
    const struct {
        const char* what;
        std::optional<Syscall> failing;
        LeftBehind expected;
    } cases[] = {
        {"nothing fails", std::nullopt, {true, false, true}},
        {"the folder cannot change", Syscall::Chdir, {false, false, true}},
        {"inherited descriptors cannot be closed at once", Syscall::CloseRange, {true, true, true}},
        {"standard streams cannot be replaced", Syscall::Dup2, {true, false, false}},
    };
    for (const auto& c : cases) {
        const auto left = LetGoInChild(c.failing);
        ASSERT_TRUE(left.has_value()) << c.what;
        EXPECT_EQ(left->inRoot, c.expected.inRoot) << c.what;
        EXPECT_EQ(left->inheritedOpen, c.expected.inheritedOpen) << c.what;
        EXPECT_EQ(left->errorStreamIsNull, c.expected.errorStreamIsNull) << c.what;
    }
}

}  // namespace
