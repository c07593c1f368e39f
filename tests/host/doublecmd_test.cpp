// "tarnwick doublecmd install|uninstall" on a copy of a configuration that
// Double Commander wrote itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/doublecmd.h"
#include "host/xml_document.h"
#include "platform/testing.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::host::XmlDocument;
using tarnwick::host::XmlNode;
using tarnwick::test::ChildOptions;
using tarnwick::test::ChildProcess;
using tarnwick::test::ReadFile;
using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// The tests run tarnwick from this folder and compare the installed plugin with the one built
// here.
const std::string kBin = TARNWICK_BIN_DIR;
// Read by the tests and not changed: each works on a copy in its own folder. The exact layout of
// this file matters, as the helpers below look for its indented closing tags.
const std::string kWrittenByDoubleCommander = std::string(TARNWICK_TEST_DATA_DIR) + "/doublecmd.xml";

// The backups install and uninstall keep, leaving out links a test planted.
std::vector<std::string> Backups(const std::string& folder) {
    // Looks for the prefix install and uninstall share in the names they use. The temporary name
    // ending in "-new" has it too, so one left behind as a regular file would be counted as a
    // backup.
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("doublecmd.xml.tarnwick-") && !entry.is_symlink()) {
            found.push_back(entry.path());
        }
    }
    // directory_iterator gives entries in no particular order; sorting makes the result
    // repeatable.
    std::sort(found.begin(), found.end());
    return found;
}

// Double Commander's file with one more content plugin registered.
std::string WithPlugin(const std::string& config, const std::string& name, const std::string& path) {
    // Matches the closing tag with its four spaces. A file with an empty <WdxPlugins/> has no such
    // text, and insert would then throw because find returned npos.
    const std::string end = "    </WdxPlugins>";
    std::string changed = config;
    // Goes in as the last entry, formatted just as install writes its own, so a test can compare
    // the result with an installed file byte for byte.
    changed.insert(changed.find(end), "      <WdxPlugin>\n        <Name>" + name + "</Name>\n        <Path>" + path +
                                          "</Path>\n        <DetectString/>\n      </WdxPlugin>\n");
    return changed;
}

// Double Commander's configuration with a column set of the user's own
// named "Subversion", as one makes it by hand: the name and one column of
// the plugin.
std::string WithOwnColumnSet(const std::string& config) {
    // Two spaces, the indentation of ColumnsSets in the file. As above, the text must be there for
    // insert to work.
    const std::string end = "  </ColumnsSets>";
    std::string changed = config;
    // The set shares its name and one plugin column with the one install adds, but has two columns
    // and no widths. Uninstall must therefore not take the name, or the mention of Tarnwick, as
    // proof that the set is its own.
    changed.insert(changed.find(end),
                   "    <ColumnsSet>\n      <Name>Subversion</Name>\n      <Columns>\n        <Column>\n"
                   "          <Title>Name</Title>\n          <FuncString>[DC().GETFILENAME{}]</FuncString>\n"
                   "        </Column>\n        <Column>\n          <Title>SVN</Title>\n"
                   "          <FuncString>[Plugin(Tarnwick).SVN Text Status{}]</FuncString>\n        </Column>\n"
                   "      </Columns>\n    </ColumnsSet>\n");
    return changed;
}

// Names of everything in the folder, links and subfolders included. Comparing them with an exact
// list shows that a run left no backup, temporary or lock file behind.
std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a home and a configuration folder of its own. Tests change the configuration
// through MakeConfig or directly, run the real program through Tarnwick, and read the outcome back
// through Config.
class DoubleCommanderSetUp : public testing::Test {
protected:
    // Starts a separate process, which takes HOME from this one's environment. Faults set with
    // FaultScope do not apply here; the test that needs them calls the host function directly.
    tarnwick::test::CommandResult Tarnwick(const std::string& action) {
        return tarnwick::test::Run({kBin + "/tarnwick", "doublecmd", action, "--config-dir", m_config});
    }
    std::string Config() const { return ReadFile(m_config + "/doublecmd.xml"); }
    void MakeConfig(const std::string& content) {
        // Empties the folder first, so backups from an earlier case cannot be counted in the next.
        fs::remove_all(m_config);
        fs::create_directories(m_config);
        WriteFile(m_config + "/doublecmd.xml", content);
    }

    // Declared first because the members below take their paths from it. Members are destroyed in
    // reverse order, so the folder also outlives them.
    TempDir m_dir;
    // Install puts its copies below the home folder. This keeps them in the sandbox and away from
    // the home of whoever runs the tests.
    const ScopedEnvironment m_home{"HOME", m_dir / "home"};
    const std::string m_config = m_dir / "config";
    // Where install is expected to put the plugin and the status cache program, relative to the
    // HOME set above. Install makes it; most tests do not.
    const std::string m_installed = m_dir / "home/.local/lib/tarnwick";
};

// Goes round once per case: install, install again, uninstall. The second case starts from
// self-closing elements, which install has to open up and uninstall has to bring back in the same
// short form, as the file is compared byte for byte.
TEST_F(DoubleCommanderSetUp, InstallAddsThePluginAndTheColumnSetOnceAndUninstallRestoresTheFile) {
    const struct {
        const char* name;
        std::string before;
    } cases[] = {
        {"as Double Commander wrote it", ReadFile(kWrittenByDoubleCommander)},
        {"with no content plugins and no column sets yet",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd DCVersion=\"1.0.10\" ConfigVersion=\"13\">\n"
         "  <ColumnsSets/>\n  <Plugins>\n    <WdxPlugins/>\n  </Plugins>\n</doublecmd>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sandbox lives as long as the test, not the pass, so both the configuration and the
        // installed copies of the case before have to go.
        fs::remove_all(m_config);
        fs::remove_all(m_dir / "home");
        fs::create_directories(m_config);
        WriteFile(m_config + "/doublecmd.xml", c.before);

        const auto installed = Tarnwick("install");
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
        // An exact list: neither program may be missing, and no temporary copy may remain.
        EXPECT_EQ(FilesIn(m_installed), (std::vector<std::string>{"TSVNCache.exe", "Tarnwick.wdx64"}));
        EXPECT_EQ(ReadFile(m_installed + "/Tarnwick.wdx64"), ReadFile(kBin + "/Tarnwick.wdx64"));
        EXPECT_EQ(access((m_installed + "/TSVNCache.exe").c_str(), X_OK), 0);
        const std::string after = Config();
        // The explicit std::string around the literals gives the elements one type, without which
        // the braced list could not be looped over. The first text runs on to </WdxPlugins>, so it
        // also checks that the new entry comes last.
        for (const std::string& expected :
             {"      <WdxPlugin>\n        <Name>Tarnwick</Name>\n        <Path>" + m_installed +
                  "/Tarnwick.wdx64</Path>\n        <DetectString/>\n      </WdxPlugin>\n    </WdxPlugins>",
              std::string("<Name>Subversion</Name>"), std::string("<FileSystem>&lt;General&gt;</FileSystem>"),
              std::string("<FuncString>[DC().GETFILENAME{}]</FuncString>"),
              std::string("<Title>Status</Title>\n          <FuncString>[Plugin(Tarnwick).SVN Text Status{}]"
                          "</FuncString>\n          <Width>105</Width>\n          <Align>0</Align>"),
              std::string("[Plugin(Tarnwick).SVN Prop Status{}]"), std::string("[Plugin(Tarnwick).SVN Revision{}]"),
              std::string("[Plugin(Tarnwick).SVN Author{}]"), std::string("[Plugin(Tarnwick).SVN Lock owner{}]"),
              std::string("[Plugin(Tarnwick).SVN Short URL{}]")}) {
            EXPECT_NE(after.find(expected), std::string::npos) << expected << "\n" << after;
        }
        const auto backups = Backups(m_config);
        ASSERT_EQ(backups.size(), 1u);
        // The backup holds the file from before the change, not the new content.
        EXPECT_EQ(ReadFile(backups.front()), c.before);

        const auto again = Tarnwick("install");
        ASSERT_EQ(again.exitCode, 0) << again.output;
        // A second install finds its entry and its column set already there and must not add them
        // twice.
        EXPECT_EQ(Config(), after);
        EXPECT_EQ(Backups(m_config).size(), 1u) << "nothing changed, nothing to back up";

        const auto removed = Tarnwick("uninstall");
        ASSERT_EQ(removed.exitCode, 0) << removed.output;
        // Equal to the last byte: indentation, the XML declaration and empty elements have to
        // survive the round trip too.
        EXPECT_EQ(Config(), c.before);
        EXPECT_FALSE(fs::exists(m_installed));
        for (const auto& backup : Backups(m_config)) {
            fs::remove(backup);
        }
    }
}

// An installed copy is replaced when any byte of it differs from the
// plugin's (a running Double Commander keeps the file it loaded), and kept,
// file and all, when none does.
TEST_F(DoubleCommanderSetUp, InstallReplacesAnInstalledPluginThatDiffersAnywhere) {
    // Held in memory so that the cases can derive altered copies from it, each wrong in one place.
    const std::string plugin = ReadFile(kBin + "/Tarnwick.wdx64");
    // Makes sure the byte at 65'537 exists. The offset lies just past 64 KiB (65,536 bytes), so a
    // comparison that stopped after a first block of that size would miss the change.
    ASSERT_GT(plugin.size(), 70'000u);
    const auto flipped = [&](std::size_t at) {
        std::string changed = plugin;
        // Inverting the bits gives a different value whatever the byte was, for example 0x7f
        // becomes 0x80, while the length stays the same. The cast is needed because ~ works on
        // int.
        changed[at] = static_cast<char>(~changed[at]);
        return changed;
    };
    const struct {
        const char* name;
        std::string installed;
        // Whether the file itself must survive, and not just equal content.
        bool kept;
    } cases[] = {
        {"the same", plugin, true},
        {"its first byte", flipped(0), false},
        {"a byte past the first 64 KiB", flipped(65'537), false},
        {"its last byte", flipped(plugin.size() - 1), false},
        {"cut short", plugin.substr(0, plugin.size() - 1), false},
        {"longer", plugin + "x", false},
    };
    fs::create_directories(m_config);
    WriteFile(m_config + "/doublecmd.xml", ReadFile(kWrittenByDoubleCommander));
    const std::string installed = m_installed + "/Tarnwick.wdx64";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the folder on the first pass and does nothing later. The configuration is not
        // reset between passes, so from the second one on the plugin is already registered and the
        // copy alone is in question.
        fs::create_directories(m_installed);
        WriteFile(installed, c.installed);
        struct stat before {};
        // Taken after the case's content is written and before install runs, so a change of inode
        // can come from install alone.
        ASSERT_EQ(stat(installed.c_str(), &before), 0);
        const auto result = Tarnwick("install");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // EXPECT_TRUE on the comparison, because EXPECT_EQ would print both binaries when they
        // differ.
        EXPECT_TRUE(ReadFile(installed) == plugin) << "the installed plugin is not the build's";
        struct stat after {};
        ASSERT_EQ(stat(installed.c_str(), &after), 0);
        // The same inode means the file was left in place, a new one that another file took its
        // name. Overwriting the old file in place would keep the inode and fail the cases where
        // kept is false.
        EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
    }
}

TEST_F(DoubleCommanderSetUp, UninstallLeavesWhatTheUserMadeAlone) {
    // A column set of the user's own with the same name and a column of the
    // plugin, and another registration of a plugin called Tarnwick elsewhere.
    const std::string before =
        WithOwnColumnSet(WithPlugin(ReadFile(kWrittenByDoubleCommander), "Tarnwick", "/opt/other/Tarnwick.wdx64"));
    // The registered path is /opt/other, not the folder install uses, so nothing in this file
    // belongs to the copy being uninstalled.
    MakeConfig(before);
    const auto removed = Tarnwick("uninstall");
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(Config(), before);
    // Nothing was changed, so there must be no backup either.
    EXPECT_TRUE(Backups(m_config).empty());
    EXPECT_NE(removed.output.find("Left the column set \"Subversion\" as it is"), std::string::npos) << removed.output;

    // Install keeps the user's set, adds only the plugin, and says so.
    const auto installed = Tarnwick("install");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_EQ(installed.output.find("Added the column set"), std::string::npos) << installed.output;
    EXPECT_NE(installed.output.find("A column set \"Subversion\" of your own is there already: left it as it is"),
              std::string::npos)
        << installed.output;
    // Two entries named Tarnwick now stand side by side, the user's first. The exact comparison
    // also shows that the column set was not touched.
    EXPECT_EQ(Config(), WithPlugin(before, "Tarnwick", m_installed + "/Tarnwick.wdx64"));
    ASSERT_EQ(Tarnwick("uninstall").exitCode, 0);
    // Uninstall has to tell the two entries apart by their path, since the names are the same.
    EXPECT_EQ(Config(), before);
}

// Every change keeps the file as it was under a name of its own, however
// quickly changes follow each other.
TEST_F(DoubleCommanderSetUp, EveryChangeKeepsItsOwnBackup) {
    const std::string before = ReadFile(kWrittenByDoubleCommander);
    MakeConfig(before);
    // The file's content at the start and after each action, five states in the end for four
    // changes.
    std::vector<std::string> states{before};
    for (const char* action : {"install", "uninstall", "install", "uninstall"}) {
        const auto result = Tarnwick(action);
        ASSERT_EQ(result.exitCode, 0) << action << ": " << result.output;
        // Recorded right after the action, before the next one replaces the file.
        states.push_back(Config());
    }
    std::vector<std::string> kept;
    for (const auto& backup : Backups(m_config)) {
        kept.push_back(ReadFile(backup));
    }
    // The last state is left out, as no change followed it. What remains is the original twice and
    // the installed file twice, four backups in all.
    std::vector<std::string> expected(states.begin(), states.end() - 1);
    // Both sides are sorted by content. The names of backups made within one second need not sort
    // in the order of the changes, so the order is left out of the comparison.
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// Uninstall of one copy takes out only that copy's registration, and says
// which others stay and how to take them out; the column set stays while a
// copy that shows it does.
TEST_F(DoubleCommanderSetUp, UninstallSaysWhatStaysRegistered) {
    // Exists as a registration in the file only; no plugin is put there. Uninstall has to work
    // from what the configuration says.
    const std::string packaged = "/usr/lib/x86_64-linux-gnu/tarnwick/Tarnwick.wdx64";
    const std::string original = ReadFile(kWrittenByDoubleCommander);
    // Registered before install runs, so that install finds another Tarnwick there and adds its
    // own next to it.
    MakeConfig(WithPlugin(original, "Tarnwick", packaged));
    ASSERT_EQ(Tarnwick("install").exitCode, 0);

    const auto removed = Tarnwick("uninstall");
    ASSERT_EQ(removed.exitCode, 0) << removed.output;
    // Three separate messages: what was taken out, why the column set stays, and the full command
    // that removes the other registration.
    for (const std::string& line :
         {"Removed the registration of " + m_installed + "/Tarnwick.wdx64",
          "Kept the column set \"Subversion\": the Tarnwick registered at " + packaged + " shows it too",
          "Still registered: " + packaged + " (\"tarnwick --plugin " + packaged +
              " doublecmd uninstall\" takes it out)"}) {
        EXPECT_NE(removed.output.find(line), std::string::npos) << line << "\n" << removed.output;
    }
    EXPECT_EQ(removed.output.find("Removed the column set"), std::string::npos) << removed.output;
    EXPECT_NE(Config().find("<Path>" + packaged + "</Path>"), std::string::npos);
    EXPECT_NE(Config().find("<Name>Subversion</Name>"), std::string::npos);

    // The command from the message above, with the folder added. --plugin selects which
    // registration goes; as it is the last one, the column set has to go with it.
    const auto rest = tarnwick::test::Run(
        {kBin + "/tarnwick", "--plugin", packaged, "doublecmd", "uninstall", "--config-dir", m_config});
    ASSERT_EQ(rest.exitCode, 0) << rest.output;
    EXPECT_NE(rest.output.find("Removed the column set \"Subversion\""), std::string::npos) << rest.output;
    EXPECT_EQ(rest.output.find("Still registered"), std::string::npos) << rest.output;
    // The two uninstalls together undo the registration the test added as well as what install
    // did.
    EXPECT_EQ(Config(), original);
}

// The set fits a panel of half a 1600-pixel screen (800 pixels less its
// frame and scroll bar), the file name first, the revision right-aligned
// and every other column left-aligned, as Double Commander writes alignment.
TEST_F(DoubleCommanderSetUp, TheColumnSetFitsHalfAWideScreenWithTheNameFirst) {
    MakeConfig(ReadFile(kWrittenByDoubleCommander));
    ASSERT_EQ(Tarnwick("install").exitCode, 0);
    const XmlDocument document(Config());
    // Ends the test with the parser's message if the file does not load, before anything is looked
    // up in the tree.
    ASSERT_TRUE(document.Loaded()) << document.Error();
    XmlNode set = nullptr;
    // The set is found by name, as the file may hold others and its position is not what is tested
    // here.
    for (XmlNode candidate : XmlDocument::Children(XmlDocument::Child(document.Root(), "ColumnsSets"), "ColumnsSet")) {
        if (XmlDocument::Text(XmlDocument::Child(candidate, "Name")) == "Subversion") {
            set = candidate;
        }
    }
    ASSERT_NE(set, nullptr);
    const auto columns = XmlDocument::Children(XmlDocument::Child(set, "Columns"), "Column");
    // The file name and the six columns of the plugin. It must be an ASSERT because
    // columns.front() follows.
    ASSERT_EQ(columns.size(), 7u);
    EXPECT_EQ(XmlDocument::Text(XmlDocument::Child(columns.front(), "FuncString")), "[DC().GETFILENAME{}]");
    int width = 0;
    for (XmlNode column : columns) {
        const std::string title = XmlDocument::Text(XmlDocument::Child(column, "Title"));
        // std::stoi throws on text that is not a number, so a column without a usable width fails
        // the test too.
        width += std::stoi(XmlDocument::Text(XmlDocument::Child(column, "Width")));
        // "1" is right-aligned and "0" left-aligned; Revision is the one column expected to have
        // "1".
        EXPECT_EQ(XmlDocument::Text(XmlDocument::Child(column, "Align")), title == "Revision" ? "1" : "0") << title;
    }
    // 800 pixels less 20 for the frame and the scroll bar.
    EXPECT_LE(width, 780);
}

// A stand-in for a running Double Commander: a process of this user named
// "doublecmd" with Double Commander's options on its command line (a shell
// that waits, given them as its positional parameters).
class FakeDoubleCommander {
public:
    // A group of its own, so that its sleep ends with it and does not keep
    // the test's output open for a minute.
    FakeDoubleCommander(const std::string& folder, const std::vector<std::string>& arguments,
                        const std::string& runsIn = {})
        : m_shell(Command(folder, arguments),
                  {.output = ChildOptions::Output::Inherit, .folder = runsIn, .ownProcessGroup = true}) {}

private:
    static std::vector<std::string> Command(const std::string& folder, const std::vector<std::string>& arguments) {
        const std::string program = folder + "/doublecmd";
        // A copy of the shell under this name, so that both the process and its executable are
        // called doublecmd. copy_file throws if the name is taken, so each instance needs a fresh
        // folder.
        fs::copy_file("/bin/sh", program);
        // After the script, "doublecmd" becomes $0 and the options that follow become $1 onwards,
        // which the script ignores. The ":" after sleep gives the shell something left to do; some
        // shells would otherwise replace themselves with sleep, and the process would lose its
        // name and arguments.
        std::vector<std::string> command{program, "-c", "sleep 60; :", "doublecmd"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    // The process lives as long as this member, so a test keeps the object in scope while tarnwick
    // runs.
    tarnwick::test::ChildProcess m_shell;
};

// Each case runs both actions and expects exit code 1, the message, and an unchanged folder. The
// running cases name the folder in different ways: with = or as a separate argument, with a slash
// at the end, and relative to where Double Commander runs.
TEST_F(DoubleCommanderSetUp, RefusesWhatCannotBeDoneAndChangesNothing) {
    const std::string original = ReadFile(kWrittenByDoubleCommander);
    const struct {
        const char* name;
        std::string configFile;            // empty: none
        std::vector<std::string> running;  // Double Commander's arguments; empty: not running
        std::string message;
        // The relative cases use the sandbox: "config" and "./config/" taken from there are
        // m_config. The empty default lets the other rows leave it out.
        std::string runsIn{};  // the folder Double Commander runs in
    } cases[] = {
        {"Double Commander runs on it", original, {"--config-dir=" + m_config}, "Double Commander is running"},
        {"Double Commander runs on it, option apart",
         original,
         {"-L", "/tmp", "--config-dir", m_config + "/"},
         "Double Commander is running: close it first"},
        {"Double Commander runs on it, named from the folder it runs in",
         original,
         {"--config-dir=config"},
         "Double Commander is running: close it first",
         m_dir.Path()},
        {"Double Commander runs on it, named from the folder it runs in, option apart",
         original,
         {"--config-dir", "./config/"},
         "Double Commander is running: close it first",
         m_dir.Path()},
        {"it never ran", "", {}, "does not exist: start Double Commander once and close it"},
        {"the file is broken", "<doublecmd>\n  <Plugins>\n</doublecmd>\n", {}, "cannot read"},
        {"another program's file", "<settings/>\n", {}, "is not Double Commander's configuration"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Holds the copied shell outside m_config, whose files are counted below. Declared before
        // the process, it is also removed after it.
        const TempDir scratch;
        fs::remove_all(m_config);
        fs::create_directories(m_config);
        if (!c.configFile.empty()) {
            WriteFile(m_config + "/doublecmd.xml", c.configFile);
        }
        // Optional because the last three cases run without a Double Commander. Declared inside
        // the loop, it ends with the pass and cannot make the next case refuse for the wrong
        // reason.
        std::optional<FakeDoubleCommander> running;
        if (!c.running.empty()) {
            running.emplace(scratch.Path(), c.running, c.runsIn);
        }
        for (const char* action : {"install", "uninstall"}) {
            const auto result = Tarnwick(action);
            EXPECT_EQ(result.exitCode, 1) << action << ": " << result.output;
            EXPECT_NE(result.output.find(c.message), std::string::npos) << action << ": " << result.output;
        }
        // No backup or temporary file was added, and where there was no configuration none was
        // created.
        EXPECT_EQ(FilesIn(m_config).size(), c.configFile.empty() ? 0u : 1u);
        if (!c.configFile.empty()) {
            EXPECT_EQ(Config(), c.configFile);
        }
        // Shows that the refusal comes before the plugin is copied, not just before the
        // configuration is written.
        EXPECT_FALSE(fs::exists(m_installed));
    }
}

TEST_F(DoubleCommanderSetUp, ADoubleCommanderOnAnotherConfigurationIsNoHindrance) {
    // Declared before the process that runs from it, so the folder goes last.
    const TempDir scratch;
    fs::create_directories(m_config);
    WriteFile(m_config + "/doublecmd.xml", ReadFile(kWrittenByDoubleCommander));
    // Same program name and same option as in the refusals above; the folder is the one
    // difference. The name of the process alone must not stop install.
    const FakeDoubleCommander elsewhere(scratch.Path(), {"--config-dir=" + scratch.Path()});
    const auto result = Tarnwick("install");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(Config().find("<Name>Tarnwick</Name>"), std::string::npos);
}

// Runs of install and uninstall on one configuration at the same time take
// turns: each sees the file whole, and the file ends whole.
TEST_F(DoubleCommanderSetUp, RunsAtTheSameTimeTakeTurns) {
    const std::string before = ReadFile(kWrittenByDoubleCommander);
    MakeConfig(before);
    ASSERT_EQ(Tarnwick("install").exitCode, 0);
    // With the original, one of the two contents the file can have between runs. The checks at the
    // end compare against both.
    const std::string installed = Config();
    // Four loops of ten, so forty runs compete for the one file.
    constexpr int kRuns = 10;
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const char* action : {"install", "uninstall", "install", "uninstall"}) {
        // The program and the folder are passed as $0 and $1, which spares quoting them inside the
        // script. Standard output is dropped, errors reach the pipe, and the first failed run ends
        // its loop with exit code 1.
        const std::string loop = "for i in $(seq " + std::to_string(kRuns) + "); do \"$0\" doublecmd " + action +
                                 " --config-dir \"$1\" >/dev/null || exit 1; done";
        // All four loops are started before the first is waited for, which is what makes them
        // overlap.
        runs.push_back(
            std::make_unique<ChildProcess>(std::vector<std::string>{"sh", "-c", loop, kBin + "/tarnwick", m_config},
                                           ChildOptions{.output = ChildOptions::Output::PipeWithErrors}));
    }
    for (auto& run : runs) {
        // Read before waiting: a child that filled the pipe with nobody reading would block and
        // not end.
        const std::string output = run->ReadAll();
        EXPECT_EQ(run->Wait(), 0) << output;
    }
    const std::string after = Config();
    // Which action comes last is a matter of chance, so either state will do, but nothing between
    // or beyond them, such as two entries or half a file.
    EXPECT_TRUE(after == before || after == installed) << after;
    // Whatever the runs used to take turns or to prepare new content must be gone when they are
    // done.
    for (const std::string& name : FilesIn(m_config)) {
        EXPECT_TRUE(name == "doublecmd.xml" || (name.starts_with("doublecmd.xml.tarnwick-") && name.ends_with(".bak")))
            << name;
    }
    for (const auto& backup : Backups(m_config)) {
        const std::string kept = ReadFile(backup);
        // A backup taken while another run was writing would hold something other than these two
        // contents.
        EXPECT_TRUE(kept == before || kept == installed) << backup;
    }
}

// What stands at doublecmd.xml and is no regular file is refused at once:
// a pipe would otherwise hold the command up for ever.
TEST_F(DoubleCommanderSetUp, RefusesWhatIsNotARegularFileWithoutWaitingOnIt) {
    const struct {
        const char* name;
        // Called with the path doublecmd.xml would have, to create something else there.
        std::function<void(const std::string& file)> make;
    } cases[] = {
        {"a pipe", [](const std::string& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        {"a folder", [](const std::string& file) { fs::create_directory(file); }},
        {"a link to a device", [](const std::string& file) { fs::create_symlink("/dev/zero", file); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(m_config);
        fs::create_directories(m_config);
        c.make(m_config + "/doublecmd.xml");
        for (const char* action : {"install", "uninstall"}) {
            // Started directly instead of through Tarnwick so that the test can set its own time
            // limits.
            ChildProcess run({kBin + "/tarnwick", "doublecmd", action, "--config-dir", m_config},
                             {.output = ChildOptions::Output::PipeWithErrors});
            // Gives up after twenty seconds, so a command that hangs on the pipe or reads
            // /dev/zero without end fails the test instead of holding it up.
            const std::string output = run.ReadAll(std::chrono::seconds(20));
            // Has to be an ASSERT: with a command still waiting, the remaining checks would say
            // nothing useful.
            ASSERT_EQ(run.Wait(std::chrono::seconds(1)), 1) << action << " still waits, or: " << output;
            EXPECT_NE(output.find("it is not a regular file"), std::string::npos) << action << ": " << output;
        }
        // The pipe, folder or link is still the one entry, with no backup or temporary file beside
        // it.
        EXPECT_EQ(FilesIn(m_config), std::vector<std::string>{"doublecmd.xml"});
    }
}

// A configuration kept elsewhere and linked to stays linked: its file
// changes, with its permissions, and its backup is kept beside that file.
TEST_F(DoubleCommanderSetUp, ALinkedConfigurationStaysALink) {
    const std::string before = ReadFile(kWrittenByDoubleCommander);
    const std::string target = m_dir / "dotfiles/doublecmd.xml";
    fs::create_directories(m_dir / "dotfiles");
    fs::create_directories(m_config);
    WriteFile(target, before);
    // A mode that differs from the usual 0644, so a file created anew with default permissions is
    // noticed.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // A relative link, resolved from the folder it stands in: from config up to the sandbox and
    // down into dotfiles. Resolving it from the current folder instead would miss the file.
    fs::create_symlink("../dotfiles/doublecmd.xml", m_config + "/doublecmd.xml");

    const auto installed = Tarnwick("install");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    // The link must still be there with the same relative text. Renaming a new file onto this path
    // would have put a regular file in its place.
    EXPECT_EQ(fs::read_symlink(m_config + "/doublecmd.xml"), "../dotfiles/doublecmd.xml");
    EXPECT_NE(ReadFile(target).find("<Name>Tarnwick</Name>"), std::string::npos);
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    EXPECT_EQ(FilesIn(m_config), std::vector<std::string>{"doublecmd.xml"});
    // Looked for in the folder of the real file; the check above has shown that the link's folder
    // got none.
    const auto backups = Backups(m_dir / "dotfiles");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadFile(backups.front()), before);
    // The backup holds the same content, so it must not be readable by more users than the file
    // itself.
    EXPECT_EQ(fs::status(backups.front()).permissions(), fs::perms(0640));

    ASSERT_EQ(Tarnwick("uninstall").exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(m_config + "/doublecmd.xml"));
    // Uninstall goes through the link as well and restores the file behind it.
    EXPECT_EQ(ReadFile(target), before);
}

// Run as root on another user's configuration, a new file would be root's
// and that user's Double Commander could no longer read it.
TEST_F(DoubleCommanderSetUp, RefusesAnotherUsersConfiguration) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can make a file another user's";
    }
    const std::string before = ReadFile(kWrittenByDoubleCommander);
    MakeConfig(before);
    const std::string file = m_config + "/doublecmd.xml";
    // The number just has to differ from root's; chown needs no account with that id.
    ASSERT_EQ(chown(file.c_str(), 4242, 4242), 0);
    for (const char* action : {"install", "uninstall"}) {
        const auto result = Tarnwick(action);
        EXPECT_EQ(result.exitCode, 1) << action << ": " << result.output;
        EXPECT_NE(result.output.find("it belongs to another user (user id 4242)"), std::string::npos)
            << action << ": " << result.output;
    }
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // Still the other user's. A file replaced by renaming a new one onto it would now belong to
    // root.
    EXPECT_EQ(info.st_uid, 4242u);
    EXPECT_EQ(Config(), before);
    EXPECT_EQ(FilesIn(m_config), std::vector<std::string>{"doublecmd.xml"});
}

// In a folder others may write, someone may plant links at the names a run
// would use; a run writes through none of them.
TEST_F(DoubleCommanderSetUp, LinksPlantedAtTheNamesItUsesAreNotFollowed) {
    const std::string before = ReadFile(kWrittenByDoubleCommander);
    MakeConfig(before);
    const std::string victim = m_dir / "victim";
    WriteFile(victim, "precious\n");
    // The fixed name used for new content, to which the loop adds the names a backup could get.
    std::vector<std::string> planted{m_config + "/doublecmd.xml.tarnwick-new"};
    const auto now = std::chrono::system_clock::now();
    // The name of a backup contains the second it is made in, which is not known beforehand. One
    // second back to ten ahead gives twelve names, enough for a run that starts a little late.
    for (int second = -1; second <= 10; ++second) {
        const std::time_t at = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(second));
        // The stamp is in local time and must have the same form as in the backup names, or the
        // planted links would not stand in the way.
        std::tm local{};
        localtime_r(&at, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        planted.push_back(m_config + "/doublecmd.xml.tarnwick-" + stamp + ".bak");
    }
    for (const auto& name : planted) {
        fs::create_symlink(victim, name);
    }

    const auto result = Tarnwick("install");
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Had the run opened one of the names for writing, the content would have gone through the
    // link into this file.
    EXPECT_EQ(ReadFile(victim), "precious\n");
    for (const auto& name : planted) {
        // The links are also left where they were: neither removed nor replaced.
        EXPECT_EQ(fs::read_symlink(name), victim) << name;
    }
    const auto backups = Backups(m_config);
    // Backups leaves out links, so this is a regular file the run made under a name that was still
    // free.
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(ReadFile(backups.front()), before);
    EXPECT_NE(Config().find("<Name>Tarnwick</Name>"), std::string::npos);
}

// A file libxml2 cannot parse is reported in one line that says what is
// wrong and where; libxml2 prints nothing of its own.
TEST_F(DoubleCommanderSetUp, SaysInOneLineWhatIsWrongWithTheFile) {
    const struct {
        const char* name;
        std::string content;
        std::string reason;
    } cases[] = {
        {"an element not closed", "<doublecmd>\n  <Plugins>\n</doublecmd>\n",
         "line 3: Opening and ending tag mismatch: Plugins line 2 and doublecmd"},
        {"empty", "", "it is empty"},
        {"text after the end", "<doublecmd/>\n<more/>\n", "line 2: Extra content at the end of the document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MakeConfig(c.content);
        const auto result = Tarnwick("install");
        EXPECT_EQ(result.exitCode, 1);
        // The whole output is compared, so anything libxml2 printed by itself would fail the test.
        EXPECT_EQ(result.output, "tarnwick: cannot read " + m_config + "/doublecmd.xml: " + c.reason + "\n");
    }
}

// A text longer than libxml2's default limit (ten million bytes) is the
// user's own business.
TEST_F(DoubleCommanderSetUp, AcceptsAConfigurationWithAVeryLongText) {
    std::string before = ReadFile(kWrittenByDoubleCommander);
    // An element of the stored file that is empty there. It must exist, since replace throws when
    // find returns npos.
    const std::string empty = "<JustRunTermParams/>";
    // 12 << 20 is 12,582,912 characters, safely above the limit of 10,000,000.
    before.replace(before.find(empty), empty.size(),
                   "<JustRunTermParams>" + std::string(12 << 20, 'x') + "</JustRunTermParams>");
    MakeConfig(before);
    const auto installed = Tarnwick("install");
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    ASSERT_EQ(Tarnwick("uninstall").exitCode, 0);
    // EXPECT_TRUE keeps a text of twelve million characters out of the message should they differ.
    EXPECT_TRUE(Config() == before);
}

// A copy that cannot be made says why: the clean-up after it must not put
// its own success in the place of the copy's failure.
TEST_F(DoubleCommanderSetUp, ACopyThatFailsNamesItsCause) {
    MakeConfig(ReadFile(kWrittenByDoubleCommander));
    // The copy's new name is taken by an empty folder, which the clean-up
    // removes.
    fs::create_directories(m_installed + "/Tarnwick.wdx64.new");
    const auto result = Tarnwick("install");
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("cannot copy"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Success"), std::string::npos) << result.output;
}

// A full disk, or another failure while the file is replaced, leaves the
// configuration as it was and no backup, empty or not.
TEST_F(DoubleCommanderSetUp, AFailedChangeLeavesTheFileAsItWasAndNoBackup) {
    using platform::testing::FaultScope;
    using platform::testing::Syscall;
    MakeConfig(ReadFile(kWrittenByDoubleCommander));
    // Done by a separate process before the faults are set, so it cannot be hit by them.
    ASSERT_EQ(Tarnwick("install").exitCode, 0);
    // Removes the backup of that install, so that the exact list of files below shows whether the
    // failed uninstall left one.
    for (const auto& backup : Backups(m_config)) {
        fs::remove(backup);
    }
    const std::string installed = Config();
    // The uninstall below runs inside this process, where the faults take effect, so its options
    // are filled in by hand instead of from a command line.
    tarnwick::host::GlobalOptions options;
    options.pluginPath = kBin + "/Tarnwick.wdx64";
    // The number passed to Fail says which call fails. The first write is the new content, the
    // second the backup, and the rename comes after both, so each row breaks off one step further
    // on.
    const struct {
        const char* name;
        std::function<void(FaultScope&)> fail;
        std::string reason;
    } cases[] = {
        {"no room for the new file", [](FaultScope& f) { f.Fail(Syscall::Write, ENOSPC, 1); },
         "cannot write its new content beside it: No space left on device"},
        {"no room for the backup", [](FaultScope& f) { f.Fail(Syscall::Write, ENOSPC, 2); },
         "cannot keep a copy of it: No space left on device"},
        {"room for part of the backup",
         [](FaultScope& f) {
             // The second write takes just 100 bytes, so a third follows for the rest, and that
             // one fails. A backup of 100 bytes then exists and has to be removed again.
             f.Shorten(Syscall::Write, 100, 2);
             f.Fail(Syscall::Write, ENOSPC, 3);
         },
         "cannot keep a copy of it: No space left on device"},
        {"the new file cannot be put in place", [](FaultScope& f) { f.Fail(Syscall::Rename, EIO, 1); },
         "cannot put its new content in place: Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Created for each case, so faults and call counts start afresh.
        FaultScope faults;
        c.fail(faults);
        // The function prints to this process's standard error, as there is no child whose output
        // could be read. Capturing ends right after the call, before the checks print anything
        // themselves.
        testing::internal::CaptureStderr();
        const int exitCode = tarnwick::host::DoubleCommanderUninstall(options, {.configDir = m_config});
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(exitCode, 1);
        EXPECT_EQ(errors,
                  "tarnwick: cannot change " + m_config + "/doublecmd.xml: " + c.reason + "; it is as it was\n");
        // Still the installed state: the uninstall did not take place in part.
        EXPECT_EQ(Config(), installed);
        // No new content left under its temporary name and no backup, whole, cut short or empty.
        EXPECT_EQ(FilesIn(m_config), std::vector<std::string>{"doublecmd.xml"});
    }
}

}  // namespace
