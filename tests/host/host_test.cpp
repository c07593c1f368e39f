// The command-line host run as a program, as a user or a script runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/locations.h"
#include "host/progress.h"
#include "host/report.h"
#include "host/shown_text.h"
#include "platform/registry_file.h"
#include "platform/windows.h"
#include "tests/host/closed_output.h"
#include "tests/support/sandbox.h"

namespace {

using tarnwick::test::ReadFile;
using tarnwick::test::Run;
using tarnwick::test::SvnSandbox;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// The binary under test, found in the directory the build passes in as TARNWICK_BIN_DIR; the tests
// that load PathEcho.wdx64 look for it in the same place.
const std::string kHost = std::string(TARNWICK_BIN_DIR) + "/tarnwick";

// Splits at newlines. std::getline yields no extra empty line after a final newline, so "a\nb" and
// "a\nb\n" both give two entries and empty text gives none. Comparisons made through this helper
// therefore do not check how the output ends.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// GoogleTest builds a new fixture object for each test, so each one has its own m_dir and a
// wdx.ini that no other test has written to.
class Host : public testing::Test {
protected:
    // Puts --ini and its path ahead of the given arguments, so a run uses the settings file in
    // m_dir. The arguments follow unchanged, and options that belong before the command, such as
    // --plugin, must come first in the list.
    tarnwick::test::CommandResult Tarnwick(std::vector<std::string> arguments) {
        std::vector<std::string> argv{kHost, "--ini", m_dir / "wdx.ini"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return tarnwick::test::Run(argv);
    }
    TempDir m_dir;
};

// The indexes matter beyond this table: "get" accepts an index in place of a field name, and
// GetShowsNamedFieldsInJson relies on 3 being SVN Revision.
TEST_F(Host, FieldsShowsTheSixColumnsWithTheirTypesInEveryFormat) {
    const struct {
        std::string format;
        std::string expected;
    } cases[] = {
        {"tsv",
         "Index\tType\tName\n0\t8\tSVN Author\n1\t8\tSVN Lock owner\n2\t8\tSVN Prop Status\n"
         "3\t1\tSVN Revision\n4\t8\tSVN Text Status\n5\t8\tSVN Short URL\n"},
        {"table",
         "Index  Type  Name\n0      8     SVN Author\n1      8     SVN Lock owner\n"
         "2      8     SVN Prop Status\n3      1     SVN Revision\n4      8     SVN Text Status\n"
         "5      8     SVN Short URL\n"},
    };
    for (const auto& c : cases) {
        const auto result = Tarnwick({"fields", "--format", c.format});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(result.output, c.expected) << c.format;
    }
    // Written as one argument with "=", where the loop above passes the option and its value as
    // two, so both spellings are covered.
    const auto json = Tarnwick({"fields", "--format=json"});
    // Has to stop the test on failure: parsing an error message as JSON would throw and hide the
    // message.
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const auto fields = nlohmann::json::parse(json.output);
    ASSERT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields[3], (nlohmann::json{{"index", 3}, {"type", 1}, {"name", "SVN Revision"}}));
}

// Items are added in the reverse of the expected order, b before a and zeta before alpha, so a
// listing in order of creation would fail.
TEST_F(Host, ListShowsFoldersFirstThenFilesSortedWithTheirColumns) {
    SvnSandbox sandbox;
    sandbox.AddFile("b.txt");
    sandbox.AddFile("a.txt");
    sandbox.AddFolder("zeta");
    sandbox.AddFolder("alpha");
    sandbox.Commit("c", "alice");
    // Written after the commit and never added to Subversion, so its row shows Unversioned,
    // revision 0 and an empty author and short URL.
    WriteFile(sandbox.WcPath("new.txt"), "x");
    const auto result = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "tsv"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<std::string> expected{
        "Name\tKind\tSVN Author\tSVN Lock owner\tSVN Prop Status\tSVN Revision\tSVN Text Status\tSVN Short URL",
        ".svn\tfolder\t\t\tNone\t0\tNone\t",
        "alpha\tfolder\talice\t\tNone\t1\tNormal\talpha",
        "zeta\tfolder\talice\t\tNone\t1\tNormal\tzeta",
        "a.txt\tfile\talice\t\tNone\t1\tNormal\ta.txt",
        "b.txt\tfile\talice\t\tNone\t1\tNormal\tb.txt",
        "new.txt\tfile\t\t\tNone\t0\tUnversioned\t",
    };
    EXPECT_EQ(Lines(result.output), expected);
    // Nothing in the test writes wdx.ini, so finding the section there shows that the run itself
    // filled the file named by --ini.
    EXPECT_NE(ReadFile(m_dir / "wdx.ini").find("[Tarnwick]"), std::string::npos);
}

// `tarnwick list | head`: once the reader has its lines, the rest goes
// nowhere and the command ends as it would have, saying nothing.
TEST_F(Host, ListEndsQuietlyWhenItsReaderStopsReading) {
    WriteFile(m_dir / "a.txt", "x");
    // The argument list is built by hand because WithClosedOutput takes the whole command line,
    // program included, and Tarnwick() has no place for a wrapper.
    const auto result = tarnwick::test::Run(
        tarnwick::test::WithClosedOutput({kHost, "--ini", m_dir / "wdx.ini", "list", m_dir.Path()}));
    // The exit status arrives as text in the output. Comparing the whole output, not searching it,
    // also makes a complaint about the closed pipe fail the test if it is captured there.
    EXPECT_EQ(result.output, "status 0\n");
}

// A name may hold any byte but "/" and NUL. Every row stays one line, shows
// nothing a terminal obeys, and no two names show alike.
TEST_F(Host, ListShowsEveryNameOnALineOfItsOwnUnlikeAnyOther) {
    // A folder of its own, because a wdx.ini lying in m_dir would otherwise show up as one more
    // row.
    const std::string folder = m_dir / "odd";
    std::filesystem::create_directories(folder);
    const struct {
        std::string name;
        std::string shown;
    } names[] = {
        // In the order of their bytes, as the listing sorts them.
        {"\x1B[31mred", "\\x1B[31mred"}, {"caf\xE9", "caf\\xE9"},        {"new\nline", "new\\nline"},
        {"new line", "new line"},        {"new\\nline", "new\\\\nline"}, {"tab\tbed", "tab\\tbed"},
    };
    std::vector<std::string> expected{"Name\tKind\tPath"};
    for (const auto& n : names) {
        WriteFile(folder + "/" + n.name, "x");
        // The host hands the plugin UTF-16, where the byte that is not UTF-8
        // became U+FFFD.
        const std::string handed = n.name == "caf\xE9" ? "caf\xEF\xBF\xBD" : n.shown;
        // The Path cell is escaped like the Name cell, so a newline inside the path also reads as
        // \n. The two differ for the name with the lone byte E9: Name shows \xE9, taken from the
        // byte on disk, while Path shows U+FFFD, which is all the plugin received.
        expected.push_back(n.shown + "\tfile\t" + folder + "/" + handed);
    }
    const std::string echo = std::string(TARNWICK_BIN_DIR) + "/PathEcho.wdx64";
    const auto tsv = Tarnwick({"--plugin", echo, "list", folder, "--format", "tsv"});
    ASSERT_EQ(tsv.exitCode, 0) << tsv.output;
    EXPECT_EQ(Lines(tsv.output), expected);
    // No --format here: the table is what "list" prints by default.
    const auto table = Tarnwick({"--plugin", echo, "list", folder});
    ASSERT_EQ(table.exitCode, 0) << table.output;
    const auto lines = Lines(table.output);
    // One header line plus one line per name. An unescaped newline in a name would raise the
    // count, and the check must stop the test before lines[i + 1] is read from a list that is too
    // short.
    ASSERT_EQ(lines.size(), std::size(names) + 1) << table.output;
    for (std::size_t i = 0; i < std::size(names); ++i) {
        // The space after the name is the column padding. It shows that the name ends there and is
        // not merely the beginning of a longer text.
        EXPECT_TRUE(lines[i + 1].starts_with(names[i].shown + " ")) << lines[i + 1];
    }
    EXPECT_EQ(table.output.find('\x1B'), std::string::npos);
}

// The name the host hands the plugin for an item, shown by a plugin that
// echoes it: absolute, without doubled or trailing separators, however the
// folder or item is written; a root keeps its own.
TEST_F(Host, HandsThePluginAbsoluteNamesHoweverTheyAreWritten) {
    // A folder inside m_dir again, so that the settings file stays out of the listing that is
    // compared whole.
    const std::string plain = m_dir / "plain";
    std::filesystem::create_directories(plain + "/sub");
    WriteFile(plain + "/caf\xC3\xA9.txt", "x");
    const std::string echo = std::string(TARNWICK_BIN_DIR) + "/PathEcho.wdx64";
    // One expected listing serves all the spellings below: the paths handed to the plugin must not
    // reveal how the folder was written. "sub" precedes the file because folders come first.
    const std::vector<std::string> listed{"Name\tKind\tPath", "sub\tfolder\t" + plain + "/sub",
                                          "caf\xC3\xA9.txt\tfile\t" + plain + "/caf\xC3\xA9.txt"};
    // Relative to this test's working directory, so it names the right folder only while the host
    // runs in that same directory.
    const std::string relative = std::filesystem::relative(plain).string();
    for (const std::string& folder :
         {plain, plain + "/", plain + "/.", plain + "//", plain + "/sub/..", relative, relative + "/."}) {
        const auto result = Tarnwick({"--plugin", echo, "list", folder, "--format", "tsv"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(Lines(result.output), listed) << folder;
    }
    const struct {
        std::string item;
        std::string row;
    } items[] = {
        {plain + "/sub/.", "folder\t" + plain + "/sub"},
        {plain + "/sub/", "folder\t" + plain + "/sub"},
        {plain + "//caf\xC3\xA9.txt", "file\t" + plain + "/caf\xC3\xA9.txt"},
    };
    // With "get" the Name column repeats the item exactly as typed, while the Path column has the
    // tidied form: for ".../plain/sub/." the name keeps "/." and the path ends in "/sub".
    for (const auto& c : items) {
        const auto result = Tarnwick({"--plugin", echo, "get", c.item, "--format", "tsv"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_EQ(Lines(result.output), (std::vector<std::string>{"Name\tKind\tPath", c.item + "\t" + c.row}));
    }
    // The root is the case where the folder already ends in a separator: joining it with "tmp"
    // must give "/tmp", not "//tmp". A single row is looked for, since the rest of "/" differs
    // between machines.
    const auto root = Tarnwick({"--plugin", echo, "list", "/", "--format", "tsv"});
    const auto rows = Lines(root.output);
    EXPECT_NE(std::find(rows.begin(), rows.end(), "tmp\tfolder\t/tmp"), rows.end()) << root.output;
}

// Asks for one field by name in another case than its title and for one by index. The whole array
// is compared, so the row must hold name, kind and the two requested fields and nothing else.
// Objects compare by content, so key order does not matter.
TEST_F(Host, GetShowsNamedFieldsInJson) {
    SvnSandbox sandbox({"a.txt"}, "bob");
    const auto result = Tarnwick({"get", sandbox.WcPath("a.txt"), "svn author", "3", "--format", "json"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const nlohmann::json expected = {
        {{"name", sandbox.WcPath("a.txt")}, {"kind", "file"}, {"svn_author", "bob"}, {"svn_revision", 1}}};
    EXPECT_EQ(nlohmann::json::parse(result.output), expected);
}

TEST_F(Host, ListInJsonHasPlainNamesKindsNumbersAndResultCodesForAnyFileName) {
    SvnSandbox sandbox;
    sandbox.AddFolder("dir");
    sandbox.AddFile("a.txt");
    sandbox.Commit("c", "alice");
    const auto listed = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    const auto versioned = nlohmann::json::parse(listed.output);
    // The three rows are .svn, dir and a.txt, in that order, which is why the checks below start
    // at index 1.
    ASSERT_EQ(versioned.size(), 3u) << listed.output;
    // Comparing the whole object also rules out extra keys: an ordinary name must not carry
    // name_bytes, nor a row without missing values result_codes.
    EXPECT_EQ(versioned[1], (nlohmann::json{{"name", "dir"},
                                            {"kind", "folder"},
                                            {"svn_author", "alice"},
                                            {"svn_lock_owner", ""},
                                            {"svn_prop_status", "None"},
                                            {"svn_revision", 1},
                                            {"svn_text_status", "Normal"},
                                            {"svn_short_url", "dir"}}));
    EXPECT_EQ(versioned[2].at("name"), "a.txt");
    EXPECT_EQ(versioned[2].at("kind"), "file");

    // Subversion itself cannot read a folder holding such a name; the
    // listing still has to be JSON that says what it can.
    const std::string latin1 = "caf\xE9.txt";
    // Added after the first listing, so that "versioned" holds the values from before the odd name
    // appeared and can serve as the reference for the other rows.
    WriteFile(sandbox.WcPath(latin1), "x");
    const auto result = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "json"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ASSERT_TRUE(nlohmann::json::accept(result.output)) << result.output;
    const auto rows = nlohmann::json::parse(result.output);
    // The new file sorts last among the files, "caf" after "a.txt", so the earlier rows keep their
    // indexes and the odd one is at 3.
    ASSERT_EQ(rows.size(), 4u) << result.output;
    // The other items keep their values, from the plugin and from the
    // status cache program alike.
    EXPECT_EQ(rows[1], versioned[1]) << result.output;
    EXPECT_EQ(rows[2], versioned[2]) << result.output;
    const auto& odd = rows[3];
    // The name's bytes come as numbers, here 99, 97, 102, 233, 46, 116, 120, 116, so a reader of
    // the JSON can still find the file on disk. Unsigned char is needed because E9 is negative
    // where char is signed.
    EXPECT_EQ(odd.at("name_bytes").get<std::vector<unsigned char>>(),
              std::vector<unsigned char>(latin1.begin(), latin1.end()));
    // Whatever the plugin made of that name, every column is a value or a
    // null with the plugin's result code beside it.
    for (const char* key :
         {"svn_author", "svn_lock_owner", "svn_prop_status", "svn_revision", "svn_text_status", "svn_short_url"}) {
        ASSERT_TRUE(odd.contains(key)) << key;
        // Compares two truth values, so it fails both for a null without a code and for a code
        // beside a real value. The contains() test comes first because at() throws when the row
        // has no result_codes.
        EXPECT_EQ(odd.at(key).is_null(), odd.contains("result_codes") && odd.at("result_codes").contains(key))
            << odd.dump();
    }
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
        {{"list", "--format", "xml"}, 2, "--format: xml not in {json,table,tsv}"},
        {{"list", "--bogus"}, 2, "not expected: --bogus"},
        {{"list", "a", "b"}, 2, "not expected: b"},
        {{"get"}, 2, "FILE is required"},
        {{"get", m_dir.Path(), "No such field"}, 2, "unknown field 'No such field'"},
        {{"frobnicate"}, 2, "not expected: frobnicate"},
        {{}, 2, "no command given"},
    };
    for (const auto& c : cases) {
        const auto result = Tarnwick(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        // Code 2 stands for a mistake in the command line, an unknown field name included, and
        // must come with a pointer to the help. Code 1 is for a well-formed command whose file,
        // folder or plugin could not be used.
        if (c.exitCode == 2) {
            EXPECT_NE(result.output.find("Run 'tarnwick --help'"), std::string::npos) << result.output;
        }
    }
}

TEST_F(Host, EveryCommandExplainsItself) {
    for (const std::string command : {"list", "get", "fields", "debugview", "invalidate"}) {
        const auto result = Tarnwick({command, "--help"});
        EXPECT_EQ(result.exitCode, 0) << command;
        EXPECT_NE(result.output.find("Usage: tarnwick " + command), std::string::npos)
            << command << ": " << result.output;
    }
    const auto help = Tarnwick({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("Usage: tarnwick"), std::string::npos) << help.output;
    const auto version = Tarnwick({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // TARNWICK_VERSION must be a string literal, since it is joined to its neighbours at compile
    // time. The exact comparison lets nothing else be printed.
    EXPECT_EQ(version.output, "tarnwick " TARNWICK_VERSION "\n");
}

TEST_F(Host, InvalidateSignalsTheSharedEventOnce) {
    // Away from status cache programs of other tests, which signal too.
    const tarnwick::test::ScopedEnvironment runtime("TARNWICK_RUNTIME_DIR", m_dir / "runtime");
    // The first FALSE makes the event auto-reset and the second starts it unsignalled. It must
    // exist before the command runs, so that this process already holds a handle when the signal
    // comes.
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"TortoiseSVNCacheInvalidationEvent");
    ASSERT_NE(event, nullptr);
    // A timeout of 0 only polls. This shows that no signal is pending yet, so the one found after
    // the run came in between.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ASSERT_EQ(Tarnwick({"invalidate"}).exitCode, 0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The successful wait above reset the event, so another signal arriving later would show up
    // here.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// The status cache programs started for this test process: those whose
// environment names this process's runtime folder.
std::vector<pid_t> StatusCachePrograms() {
    // TARNWICK_RUNTIME_DIR must be set in this process, because a null pointer from getenv cannot
    // be appended to a string.
    const std::string ours = std::string("TARNWICK_RUNTIME_DIR=") + std::getenv("TARNWICK_RUNTIME_DIR");
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Entries of /proc whose names are all digits are processes; the rest are skipped before
        // their files are read. The kernel ends "comm" with a newline, hence the one in the
        // comparison.
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            ReadFile(entry.path() / "comm") != "TSVNCache.exe\n") {
            continue;
        }
        // Variables in "environ" are separated by NUL bytes, so NUL is the delimiter below. Whole
        // entries are compared, which keeps out a program whose runtime folder merely begins with
        // the same path.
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
    SvnSandbox sandbox({"a.txt"});
    const std::string expected = "a.txt\tfile\talice\t\tNone\t1\tNormal\ta.txt";
    // The first round shows that a listing starts the program, the second that it does so again
    // after the kill. The second kill also keeps the program from outliving the test.
    for (int round = 0; round < 2; ++round) {
        const auto result = Tarnwick({"list", sandbox.WorkingCopy(), "--format", "tsv"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find(expected), std::string::npos) << "round " << round << "\n" << result.output;
        const auto programs = StatusCachePrograms();
        // Must stop the test when the list is empty, since front() below needs an element. Exactly
        // one also means that a listing does not start a second program.
        ASSERT_EQ(programs.size(), 1u) << "round " << round;
        // SIGKILL cannot be caught, so the program gets no chance to tidy up, and the next listing
        // has to cope with whatever it left behind.
        kill(programs.front(), SIGKILL);
        // Waits up to 200 times 10 ms, about two seconds, for the program to vanish. Otherwise the
        // next round could count the dying program along with the new one.
        for (int waited = 0; waited < 200 && !StatusCachePrograms().empty(); ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the kernel reaps it
        }
    }
}

// Another local user may take /tmp/tarnwick-<uid> before this user ever needs
// it. Without a runtime folder from the session, the plugin and the status
// cache program it starts then meet in a private folder under the home.
TEST_F(Host, AFolderTakenInTmpByAnotherUserDeniesNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "playing two other users needs root";
    }
    // Users come from 40000 to 59999 and intruders from 60000 to 79999, so the two never coincide.
    // Process 12345, for example, plays users 52345 and 72345. Deriving them from the process id
    // makes it unlikely that test processes running side by side share a folder in /tmp.
    const uid_t user = 40000 + static_cast<uid_t>(getpid() % 20000);
    const uid_t intruder = user + 20000;
    const std::string taken = "/tmp/tarnwick-" + std::to_string(user);
    // Clears what an interrupted earlier run may have left; mkdir fails if the folder already
    // exists.
    std::filesystem::remove_all(taken);
    // Mode 0700 together with the intruder as owner shuts the tested user out of the folder
    // entirely.
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(chown(taken.c_str(), intruder, intruder), 0);
    SvnSandbox sandbox({"a.txt"});
    TempDir home;
    const std::string owner = std::to_string(user) + ":" + std::to_string(user);
    // Everything so far was created by root. The user must own the working copy, the home and the
    // folder of wdx.ini, and this has to happen after the sandbox is complete, or later files
    // would still belong to root.
    for (const std::string& folder : {sandbox.Root(), home.Path(), m_dir.Path()}) {
        tarnwick::test::RunOrFail({"chown", "-R", owner, folder});
    }
    // setpriv switches to the user and drops root's supplementary groups; env then removes the
    // variables that would point to a runtime folder or registry file and sets HOME to the private
    // home. The host must come after both wrappers, so Tarnwick() cannot be used here.
    const auto result = tarnwick::test::Run({"setpriv",
                                             "--reuid",
                                             std::to_string(user),
                                             "--regid",
                                             std::to_string(user),
                                             "--clear-groups",
                                             "env",
                                             "-u",
                                             "TARNWICK_RUNTIME_DIR",
                                             "-u",
                                             "XDG_RUNTIME_DIR",
                                             "-u",
                                             "TARNWICK_REGISTRY",
                                             "HOME=" + home.Path(),
                                             kHost,
                                             "--ini",
                                             m_dir / "wdx.ini",
                                             "list",
                                             sandbox.WorkingCopy(),
                                             "--format",
                                             "tsv"});
    // Done before the assertions, because a failing ASSERT returns at once and would leave the
    // folder in /tmp.
    std::filesystem::remove_all(taken);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("a.txt\tfile\talice\t\tNone\t1\tNormal\ta.txt"), std::string::npos) << result.output;
    // The listing alone would not tell where plugin and cache program met; this folder shows that
    // they used the one under the home.
    EXPECT_TRUE(std::filesystem::is_directory(home / ".cache/tarnwick-runtime/pipe"));
}

// The host's settings file and the registry file lie side by side, also
// when HOME is not set (a service, a cron job).
TEST(Locations, SettingsAndRegistryFilesShareTheConfigurationFolder) {
    const passwd* user = getpwuid(geteuid());
    ASSERT_NE(user, nullptr);
    // Copied at once: getpwuid may return static storage that a later lookup, such as one in the
    // code under test, overwrites.
    const std::string userHome = user->pw_dir;
    // Besides the plain cases, a relative XDG_CONFIG_HOME is ignored in favour of HOME, and an
    // empty HOME counts as unset, so the home from the user database is used.
    const struct {
        std::optional<std::string> config;
        std::optional<std::string> home;
        std::string folder;
    } cases[] = {
        {"/c", "/h", "/c/tarnwick"},
        {std::nullopt, "/h", "/h/.config/tarnwick"},
        {"relative", "/h", "/h/.config/tarnwick"},
        {std::nullopt, std::nullopt, userHome + "/.config/tarnwick"},
        {std::nullopt, "", userHome + "/.config/tarnwick"},
    };
    // Unset for the whole test, so that the registry path is derived from the configuration folder
    // and not taken from this variable.
    const tarnwick::test::ScopedEnvironment registry("TARNWICK_REGISTRY", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const tarnwick::test::ScopedEnvironment config("XDG_CONFIG_HOME", c.config);
        const tarnwick::test::ScopedEnvironment home("HOME", c.home);
        EXPECT_EQ(tarnwick::host::DefaultSettingsFile(), c.folder + "/wdx.ini");
        EXPECT_EQ(platform::RegistryFilePath(), c.folder + "/registry.reg");
    }
}

TEST(Report, FormatsKeepCellsApartAndMarkMissingValues) {
    using namespace tarnwick::host;
    // The file name has 6 bytes but 5 characters. The table pads by characters: the first column
    // is 5 wide plus a gap of 2, so "Name" is followed by three spaces. The last column gets no
    // padding. The codes -2 and -3 appear in JSON alone; the other formats leave the cell empty.
    const Report report{{{"Name", "name"}, {"SVN Author", "svn_author"}, {"SVN Revision", "svn_revision"}},
                        {{std::string("\xC3\xA4.txt"), std::string("a\tb"), std::int64_t{7}},
                         {std::string("x"), NoValue{-2}, NoValue{-3}}}};
    const struct {
        Format format;
        std::string expected;
    } cases[] = {
        {Format::Table, "Name   SVN Author  SVN Revision\n\xC3\xA4.txt  a\\tb        7\nx                  \n"},
        {Format::Tsv, "Name\tSVN Author\tSVN Revision\n\xC3\xA4.txt\ta\\tb\t7\nx\t\t\n"},
        {Format::Json,
         "[\n  {\n    \"name\": \"\xC3\xA4.txt\",\n    \"svn_author\": \"a\\tb\",\n    \"svn_revision\": 7\n"
         "  },\n  {\n    \"name\": \"x\",\n    \"svn_author\": null,\n    \"svn_revision\": null,\n"
         "    \"result_codes\": {\n      \"svn_author\": -2,\n      \"svn_revision\": -3\n    }\n  }\n]\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        WriteReport(report, c.format, out);
        EXPECT_EQ(out.str(), c.expected);
    }
}

TEST(Report, JsonStaysValidForNamesThatAreNotUtf8) {
    using namespace tarnwick::host;
    // The inexact names each break UTF-8 in another way: a lone byte E4, a three-byte sequence
    // missing its last byte, "/" encoded in two bytes, the surrogate U+D800, and U+110000, one
    // past the last code point. Quotes, backslashes and control characters are valid UTF-8, so
    // JSON escaping alone keeps them exact.
    const struct {
        std::string name;
        bool exact;  // the name survives as a JSON string
    } cases[] = {
        {"plain.txt", true},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80.txt", true},
        {"latin1-\xE4.txt", false},
        {"cut-\xE2\x82.txt", false},
        {"overlong-\xC0\xAF", false},
        {"surrogate-\xED\xA0\x80", false},
        {"beyond-\xF4\x90\x80\x80", false},
        {"quote\"back\\slash\x01", true},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        WriteReport(Report{{{"Name", "name"}}, {{c.name}}}, Format::Json, out);
        ASSERT_TRUE(nlohmann::json::accept(out.str())) << out.str();
        const auto row = nlohmann::json::parse(out.str()).at(0);
        if (c.exact) {
            EXPECT_EQ(row.at("name"), c.name);
            EXPECT_FALSE(row.contains("name_bytes")) << out.str();
        } else {
            // The name itself gets U+FFFD where bytes were invalid, which loses information, so
            // name_bytes has to carry the original bytes.
            EXPECT_NE(row.at("name").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << out.str();
            EXPECT_EQ(row.at("name_bytes").get<std::vector<unsigned char>>(),
                      std::vector<unsigned char>(c.name.begin(), c.name.end()));
        }
    }
}

// A name can hold any byte but "/" and NUL. Table and TSV show each one on
// one line, with nothing a terminal obeys, and no two alike.
TEST(Report, TableAndTsvShowAnyNameOnOneLineUnlikeEveryOther) {
    using namespace tarnwick::host;
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.txt", "caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80.txt"},
        {"new line", "new line"},
        {"new\nline", "new\\nline"},
        {"new\\nline", "new\\\\nline"},
        {"tab\there", "tab\\there"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"\\x1B[31mred", "\\\\x1B[31mred"},
        {"bell\x07 delete\x7F", "bell\\x07 delete\\x7F"},
        {"latin1-caf\xE9.txt", "latin1-caf\\xE9.txt"},
        {"latin1-caf\xE8.txt", "latin1-caf\\xE8.txt"},
        {"cut-\xE2\x82", "cut-\\xE2\\x82"},
        {"c1-csi-\xC2\x9B"
         "31m",
         "c1-csi-\\u{009B}31m"},
        {"\xE2\x80\xAEtxt.exe", "\\u{202E}txt.exe"},
        {"zero\xE2\x80\x8Bwidth", "zero\\u{200B}width"},
        {"zerowidth", "zerowidth"},
        {"line\xE2\x80\xA8separator", "line\\u{2028}separator"},
        {"tag\xF3\xA0\x80\x81", "tag\\u{E0001}"},
    };
    Report report{{{"Name", "name"}, {"Kind", "kind"}}, {}};
    std::string expectedTsv = "Name\tKind\n";
    std::set<std::string> distinct;
    for (const auto& c : cases) {
        EXPECT_EQ(ShownText(c.name), c.shown) << c.name;
        distinct.insert(ShownText(c.name));
        report.rows.push_back({c.name, std::string("file")});
        expectedTsv += c.shown + "\tfile\n";
    }
    // The set drops duplicates, so its size equals the number of cases only if no two names are
    // shown alike, such as "zerowidth" with and without the invisible character.
    EXPECT_EQ(distinct.size(), std::size(cases));
    std::ostringstream tsv;
    WriteReport(report, Format::Tsv, tsv);
    EXPECT_EQ(tsv.str(), expectedTsv);
    std::ostringstream table;
    WriteReport(report, Format::Table, table);
    const std::string text = table.str();
    // One newline per name and one for the header; a name that broke its row would add another.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ssize(cases) + 1);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
        // The cast is needed because bytes from 0x80 up are negative where char is signed and
        // would count as below 0x20, making every accented name fail.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    })) << text;
    std::istringstream lines(text);
    std::string line;
    // Takes the header off first, so that the loop reads one row per case in the order the rows
    // were added.
    std::getline(lines, line);
    for (const auto& c : cases) {
        std::getline(lines, line);
        EXPECT_TRUE(line.starts_with(c.shown + " ") && line.ends_with(" file")) << line;
    }
}

// KeyOf makes the JSON keys from column titles: ASCII letters are lowered, and each run of other
// characters except digits becomes one underscore, with none at either end. Thus "  A--b  " gives
// a_b, and the two bytes of the leading umlaut vanish, leaving rger_2.
TEST(Report, KeysAreLowerCaseWords) {
    const struct {
        std::string title;
        std::string key;
    } cases[] = {
        {"SVN Lock owner", "svn_lock_owner"},
        {"Name", "name"},
        {"  A--b  ", "a_b"},
        {"\xC3\x84rger 2", "rger_2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnwick::host::KeyOf(c.title), c.key);
    }
}

TEST(Progress, StaysQuietForASecondThenCountsAndClearsItsLine) {
    using namespace std::chrono;
    // The test's own clock: the lambda below captures it by reference, so adding to it moves time
    // for Progress without sleeping.
    steady_clock::time_point now{};
    std::ostringstream terminal;
    {
        tarnwick::host::Progress progress(&terminal, "listed", [&] { return now; });
        progress.Update(1, 10);
        // At 999 ms nothing may be drawn; one more millisecond makes a full second, and the next
        // update draws.
        now += milliseconds(999);
        progress.Update(2, 10);
        EXPECT_EQ(terminal.str(), "");
        now += milliseconds(1);
        progress.Update(3, 10);
        // The carriage return goes back to the start of the line and ESC [K erases to its end, so
        // a shorter text leaves nothing of a longer one behind.
        EXPECT_EQ(terminal.str(), "\rlisted 3 of 10\x1b[K");
        now += milliseconds(50);
        progress.Update(4, 10);  // too soon to redraw
        // Now 100 ms after the last drawing, which is enough to redraw. The count 4 is skipped for
        // good: the line shows the newest values, not each update.
        now += milliseconds(50);
        progress.Update(5, 10);
        EXPECT_EQ(terminal.str(), "\rlisted 3 of 10\x1b[K\rlisted 5 of 10\x1b[K");
    }
    // Leaving the inner scope destroyed progress, and its destructor wiped the line, so that
    // output that follows starts on a clean one.
    EXPECT_EQ(terminal.str(), "\rlisted 3 of 10\x1b[K\rlisted 5 of 10\x1b[K\r\x1b[K");
}

}  // namespace
