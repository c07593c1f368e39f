// "tarnwick doublecmd install|uninstall" on a copy of a configuration that
// Double Commander wrote itself.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::test::ReadFile;
using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

const std::string kBin = TARNWICK_BIN_DIR;
const std::string kWrittenByDoubleCommander = std::string(TARNWICK_TEST_DATA_DIR) + "/doublecmd.xml";

std::vector<std::string> Backups(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("doublecmd.xml.tarnwick-")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class DoubleCommanderSetUp : public testing::Test {
protected:
    tarnwick::test::CommandResult Tarnwick(const std::string& action) {
        return tarnwick::test::Run({kBin + "/tarnwick", "doublecmd", action, "--config-dir", m_config});
    }
    std::string Config() const { return ReadFile(m_config + "/doublecmd.xml"); }

    TempDir m_dir;
    const ScopedEnvironment m_home{"HOME", m_dir / "home"};
    const std::string m_config = m_dir / "config";
    const std::string m_installed = m_dir / "home/.local/lib/tarnwick";
};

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
        fs::remove_all(m_config);
        fs::remove_all(m_dir / "home");
        fs::create_directories(m_config);
        WriteFile(m_config + "/doublecmd.xml", c.before);

        const auto installed = Tarnwick("install");
        ASSERT_EQ(installed.exitCode, 0) << installed.output;
        EXPECT_EQ(FilesIn(m_installed), (std::vector<std::string>{"TSVNCache.exe", "Tarnwick.wdx64"}));
        EXPECT_EQ(ReadFile(m_installed + "/Tarnwick.wdx64"), ReadFile(kBin + "/Tarnwick.wdx64"));
        EXPECT_EQ(access((m_installed + "/TSVNCache.exe").c_str(), X_OK), 0);
        const std::string after = Config();
        for (const std::string& expected :
             {"      <WdxPlugin>\n        <Name>Tarnwick</Name>\n        <Path>" + m_installed +
                  "/Tarnwick.wdx64</Path>\n        <DetectString/>\n      </WdxPlugin>\n    </WdxPlugins>",
              std::string("<Name>Subversion</Name>"), std::string("<FileSystem>&lt;General&gt;</FileSystem>"),
              std::string("<FuncString>[DC().GETFILENAME{}]</FuncString>"),
              std::string("<Title>Status</Title>\n          <FuncString>[Plugin(Tarnwick).SVN Text Status{}]"
                          "</FuncString>\n          <Width>120</Width>"),
              std::string("[Plugin(Tarnwick).SVN Prop Status{}]"), std::string("[Plugin(Tarnwick).SVN Revision{}]"),
              std::string("[Plugin(Tarnwick).SVN Author{}]"), std::string("[Plugin(Tarnwick).SVN Lock owner{}]"),
              std::string("[Plugin(Tarnwick).SVN Short URL{}]")}) {
            EXPECT_NE(after.find(expected), std::string::npos) << expected << "\n" << after;
        }
        const auto backups = Backups(m_config);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(ReadFile(backups.front()), c.before);

        const auto again = Tarnwick("install");
        ASSERT_EQ(again.exitCode, 0) << again.output;
        EXPECT_EQ(Config(), after);
        EXPECT_EQ(Backups(m_config).size(), 1u) << "nothing changed, nothing to back up";

        const auto removed = Tarnwick("uninstall");
        ASSERT_EQ(removed.exitCode, 0) << removed.output;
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
    const std::string plugin = ReadFile(kBin + "/Tarnwick.wdx64");
    ASSERT_GT(plugin.size(), 70'000u);
    const auto flipped = [&](std::size_t at) {
        std::string changed = plugin;
        changed[at] = static_cast<char>(~changed[at]);
        return changed;
    };
    const struct {
        const char* name;
        std::string installed;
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
        fs::create_directories(m_installed);
        WriteFile(installed, c.installed);
        struct stat before {};
        ASSERT_EQ(stat(installed.c_str(), &before), 0);
        const auto result = Tarnwick("install");
        ASSERT_EQ(result.exitCode, 0) << result.output;
        EXPECT_TRUE(ReadFile(installed) == plugin) << "the installed plugin is not the build's";
        struct stat after {};
        ASSERT_EQ(stat(installed.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.kept);
    }
}

TEST_F(DoubleCommanderSetUp, UninstallLeavesWhatTheUserMadeAlone) {
    fs::create_directories(m_config);
    // A column set of the user's own with the same name, and another
    // registration of a plugin called Tarnwick elsewhere.
    const std::string before =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd>\n  <ColumnsSets>\n    <ColumnsSet>\n"
        "      <Name>Subversion</Name>\n      <Columns>\n        <Column>\n          <Title>Name</Title>\n"
        "          <FuncString>[DC().GETFILENAME{}]</FuncString>\n        </Column>\n      </Columns>\n"
        "    </ColumnsSet>\n  </ColumnsSets>\n  <Plugins>\n    <WdxPlugins>\n      <WdxPlugin>\n"
        "        <Name>Tarnwick</Name>\n        <Path>/opt/other/Tarnwick.wdx64</Path>\n      </WdxPlugin>\n"
        "    </WdxPlugins>\n  </Plugins>\n</doublecmd>\n";
    WriteFile(m_config + "/doublecmd.xml", before);
    const auto removed = Tarnwick("uninstall");
    EXPECT_EQ(removed.exitCode, 0) << removed.output;
    EXPECT_EQ(Config(), before);
    EXPECT_TRUE(Backups(m_config).empty());

    // Install keeps the user's set and adds only the plugin.
    ASSERT_EQ(Tarnwick("install").exitCode, 0);
    const std::string after = Config();
    EXPECT_EQ(after.find("[Plugin(Tarnwick)."), std::string::npos) << after;
    EXPECT_NE(after.find("<Path>" + m_installed + "/Tarnwick.wdx64</Path>"), std::string::npos) << after;
    ASSERT_EQ(Tarnwick("uninstall").exitCode, 0);
    EXPECT_EQ(Config(), before);
}

// A stand-in for a running Double Commander: a process of this user named
// "doublecmd" with Double Commander's options on its command line (a shell
// that waits, given them as its positional parameters).
class FakeDoubleCommander {
public:
    // A group of its own, so that its sleep ends with it and does not keep
    // the test's output open for a minute.
    FakeDoubleCommander(const std::string& folder, const std::vector<std::string>& arguments)
        : m_shell(Command(folder, arguments),
                  {.output = tarnwick::test::ChildOptions::Output::Inherit, .ownProcessGroup = true}) {}

private:
    static std::vector<std::string> Command(const std::string& folder, const std::vector<std::string>& arguments) {
        const std::string program = folder + "/doublecmd";
        fs::copy_file("/bin/sh", program);
        std::vector<std::string> command{program, "-c", "sleep 60; :", "doublecmd"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }

    tarnwick::test::ChildProcess m_shell;
};

TEST_F(DoubleCommanderSetUp, RefusesWhatCannotBeDoneAndChangesNothing) {
    const std::string original = ReadFile(kWrittenByDoubleCommander);
    const struct {
        const char* name;
        std::string configFile;            // empty: none
        std::vector<std::string> running;  // Double Commander's arguments; empty: not running
        std::string message;
    } cases[] = {
        {"Double Commander runs on it", original, {"--config-dir=" + m_config}, "Double Commander is running"},
        {"Double Commander runs on it, option apart",
         original,
         {"-L", "/tmp", "--config-dir", m_config + "/"},
         "Double Commander is running: close it first"},
        {"it never ran", "", {}, "does not exist: start Double Commander once and close it"},
        {"the file is broken", "<doublecmd>\n  <Plugins>\n</doublecmd>\n", {}, "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir scratch;
        fs::remove_all(m_config);
        fs::create_directories(m_config);
        if (!c.configFile.empty()) {
            WriteFile(m_config + "/doublecmd.xml", c.configFile);
        }
        std::optional<FakeDoubleCommander> running;
        if (!c.running.empty()) {
            running.emplace(scratch.Path(), c.running);
        }
        for (const char* action : {"install", "uninstall"}) {
            const auto result = Tarnwick(action);
            EXPECT_EQ(result.exitCode, 1) << action << ": " << result.output;
            EXPECT_NE(result.output.find(c.message), std::string::npos) << action << ": " << result.output;
        }
        EXPECT_EQ(FilesIn(m_config).size(), c.configFile.empty() ? 0u : 1u);
        if (!c.configFile.empty()) {
            EXPECT_EQ(Config(), c.configFile);
        }
        EXPECT_FALSE(fs::exists(m_installed));
    }
}

TEST_F(DoubleCommanderSetUp, ADoubleCommanderOnAnotherConfigurationIsNoHindrance) {
    const TempDir scratch;
    fs::create_directories(m_config);
    WriteFile(m_config + "/doublecmd.xml", ReadFile(kWrittenByDoubleCommander));
    const FakeDoubleCommander elsewhere(scratch.Path(), {"--config-dir=" + scratch.Path()});
    const auto result = Tarnwick("install");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(Config().find("<Name>Tarnwick</Name>"), std::string::npos);
}

}  // namespace
