// What a program learns about itself and its surroundings, and libraries
// loaded by name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/program.h"

namespace {

TEST(ProgramArguments, KeepEveryArgumentsBytesAndEndWithNull) {
    const std::vector<std::string> cases[] = {
        {"tarnwick"},
        {"tarnwick", "list", "/tmp/caf\xC3\xA9 dir", ""},
        {"tarnwick", "get", "latin1-\xE4.txt"},  // not UTF-8: POSIX names are bytes
    };
    for (const auto& arguments : cases) {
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
    EXPECT_TRUE(std::filesystem::equivalent(platform::ProgramFolder(), TARNWICK_BIN_DIR)) << platform::ProgramFolder();
}

// Standard error pointed, for the life of this object, at `fd`.
class StandardErrorOn {
public:
    explicit StandardErrorOn(int fd) : m_saved(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
    ~StandardErrorOn() {
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
    }
    StandardErrorOn(const StandardErrorOn&) = delete;
    StandardErrorOn& operator=(const StandardErrorOn&) = delete;

private:
    int m_saved;
};

TEST(StandardErrorIsTerminal, OnlyForATerminal) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const int follower = open(ptsname(terminal), O_RDWR | O_NOCTTY);
    ASSERT_GE(follower, 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    {
        const StandardErrorOn onTerminal(follower);
        EXPECT_TRUE(platform::StandardErrorIsTerminal());
    }
    {
        const StandardErrorOn onPipe(pipeEnds[1]);
        EXPECT_FALSE(platform::StandardErrorIsTerminal());
    }
    for (const int fd : {terminal, follower, pipeEnds[0], pipeEnds[1]}) {
        close(fd);
    }
}

TEST(DynamicLibrary, FindsWhatTheLibraryExportsAndNothingElse) {
    const platform::DynamicLibrary library(TARNWICK_BIN_DIR "/Tarnwick.wdx64");
    ASSERT_TRUE(library.Loaded()) << library.Error();
    EXPECT_TRUE(library.Error().empty());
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
    EXPECT_NE(library.Error().find(missing), std::string::npos) << library.Error();
    EXPECT_EQ(library.Find("ContentGetValueW"), nullptr);
}

}  // namespace
