// The command-line host run as a program, as a user or a script runs it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "host/report.h"
#include "platform/windows.h"
#include "tests/support/sandbox.h"

namespace {

using tarnwick::test::ReadFile;
using tarnwick::test::Run;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

const std::string kHost = std::string(TARNWICK_BIN_DIR) + "/tarnwick";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Host : public testing::Test {
protected:
    tarnwick::test::CommandResult Tarnwick(std::vector<std::string> arguments) {
        std::vector<std::string> argv{kHost, "--ini", m_dir / "wdx.ini"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return tarnwick::test::Run(argv);
    }
    TempDir m_dir;
};

TEST_F(Host, FieldsShowsTheSixColumnsWithTheirTypes) {
    const auto result = Tarnwick({"fields"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output,
              "0\t8\tSVN Author\n1\t8\tSVN Lock owner\n2\t8\tSVN Prop Status\n3\t1\tSVN Revision\n"
              "4\t8\tSVN Text Status\n5\t8\tSVN Short URL\n");
}

TEST_F(Host, ListShowsFoldersFirstThenFilesSortedWithTheirColumns) {
    SvnSandbox sandbox;
    sandbox.AddFile("b.txt");
    sandbox.AddFile("a.txt");
    sandbox.AddFolder("zeta");
    sandbox.AddFolder("alpha");
    sandbox.Commit("c", "alice");
    WriteFile(sandbox.WcPath("new.txt"), "x");
    const auto result = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "tsv"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> expected{
        "Name\tSVN Author\tSVN Lock owner\tSVN Prop Status\tSVN Revision\tSVN Text Status\tSVN Short URL",
        ".svn/\t\t\tNone\t0\tNone\t",
        "alpha/\talice\t\tNone\t1\tNormal\talpha",
        "zeta/\talice\t\tNone\t1\tNormal\tzeta",
        "a.txt\talice\t\tNone\t1\tNormal\ta.txt",
        "b.txt\talice\t\tNone\t1\tNormal\tb.txt",
        "new.txt\t\t\tNone\t0\tUnversioned\t",
    };
    EXPECT_EQ(Lines(result.output), expected);
    EXPECT_NE(ReadFile(m_dir / "wdx.ini").find("[Tarnwick]"), std::string::npos);
}

TEST_F(Host, GetShowsNamedFieldsInJson) {
    SvnSandbox sandbox;
    sandbox.AddFile("a.txt");
    sandbox.Commit("c", "bob");
    const auto result = Tarnwick({"get", sandbox.WcPath("a.txt"), "svn author", "3", "--format", "json"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "[\n  {\"Name\": \"" + sandbox.WcPath("a.txt") +
                                 "\", \"SVN Author\": \"bob\", \"SVN Revision\": \"1\"}\n]\n");
}

TEST_F(Host, ErrorsHaveMessagesAndExitCodes) {
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    } cases[] = {
        {{"list", m_dir / "missing"}, 1, "no such folder"},
        {{"get", m_dir / "missing"}, 1, "no such file or folder"},
        {{"--plugin", m_dir / "none.wdx64", "list", m_dir.Path()}, 1, "cannot load the plugin"},
        {{"list", "--format", "xml"}, 2, "unknown format 'xml'"},
        {{"list", "--bogus"}, 2, "unknown option '--bogus'"},
        {{"list", "a", "b"}, 2, "at most one folder"},
        {{"get"}, 2, "get needs a file"},
        {{"get", m_dir.Path(), "No such field"}, 2, "unknown field 'No such field'"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{}, 2, "no command given"},
    };
    for (const auto& c : cases) {
        const auto result = Tarnwick(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    }
}

TEST_F(Host, EveryCommandExplainsItself) {
    for (const std::string command : {"list", "get", "fields", "debugview", "invalidate"}) {
        const auto result = Tarnwick({command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        EXPECT_NE(result.output.find("usage: tarnwick"), std::string::npos) << command << ": " << result.output;
    }
    EXPECT_EQ(Tarnwick({"--help"}).exitCode, 0);
}

TEST_F(Host, InvalidateSignalsTheSharedEventOnce) {
    // Away from status cache programs of other tests, which signal too.
    const tarnwick::test::ScopedEnvironment runtime("TARNWICK_RUNTIME_DIR", m_dir / "runtime");
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(Tarnwick({"invalidate"}).exitCode, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// The status cache programs started for this test process: those whose
// environment names this process's runtime folder.
std::vector<pid_t> StatusCachePrograms() {
    const std::string ours = std::string("TARNWICK_RUNTIME_DIR=") + std::getenv("TARNWICK_RUNTIME_DIR");
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ReadFile(entry.path() / "comm") != "TSVNCache.exe\n") {
            continue;
        }
        const std::string environment = ReadFile(entry.path() / "environ");
        std::istringstream variables(environment);
        for (std::string variable; std::getline(variables, variable, '\0');) {
            if (variable == ours) {
                found.push_back(std::stoi(name));
            }
        }
    }
    return found;
}

TEST_F(Host, ListingStartsTheStatusCacheProgramAgainAfterItWasKilled) {
    SvnSandbox sandbox;
    sandbox.AddFile("a.txt");
    sandbox.Commit("c", "alice");
    const std::string expected = "a.txt\talice\t\tNone\t1\tNormal\ta.txt";
    for (int round = 0; round < 2; ++round) {
        const auto result = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "tsv"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(expected), std::string::npos) << "round " << round << "\n" << result.output;
        const auto programs = StatusCachePrograms();
        ASSERT_EQ(programs.size(), 1u) << "round " << round;
        kill(programs.front(), SIGKILL);
        for (int waited = 0; waited < 200 && !StatusCachePrograms().empty(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the kernel reaps it
        }
    }
}

TEST(Report, FormatsKeepCellsApartAndMarkMissingValues) {
    using namespace tarnwick::host;
    const Report report{{"Name", "SVN Author"},
                        {{std::string("\xC3\xA4.txt"), std::string("a\tb")}, {std::string("x"), std::nullopt}}};
    const struct {
        Format format;
        std::string expected;
    } cases[] = {
        {Format::Table, "Name   SVN Author\n\xC3\xA4.txt  a\tb\nx      \n"},
        {Format::Tsv, "Name\tSVN Author\n\xC3\xA4.txt\ta b\nx\t\n"},
        {Format::Json, "[\n  {\"Name\": \"\xC3\xA4.txt\", \"SVN Author\": \"a\\tb\"},\n  {\"Name\": \"x\", \"SVN Author\": null}\n]\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        WriteReport(report, c.format, out);
        EXPECT_EQ(out.str(), c.expected);
    }
    EXPECT_FALSE(ParseFormat("xml"));
}

}  // namespace
