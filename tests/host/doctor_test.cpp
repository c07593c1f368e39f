// "tarnwick doctor" run as a user runs it, on set-ups made wrong on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/doctor.h"
#include "platform/testing.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::test::ReadFile;
using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

// Folder the build puts its programs in, given by a macro. A std::string, so that it can start a
// concatenation such as kBin + "/tarnwick".
const std::string kBin = TARNWICK_BIN_DIR;

// The set-up one case runs on. The loop below fills in the paths, a case's spoil may then change
// files or the paths themselves, and the command and environment are built from what is left here.
struct Layout {
    // Reaches the command line while namePlugin is true. With it false, a case sets this to the
    // copy it registers with Double Commander, and the command has to find that path by itself.
    std::string plugin = kBin + "/Tarnwick.wdx64";
    bool namePlugin = true;  // --plugin on the command line
    std::string runtime;     // made with mode 0700 unless the case changes it
    std::string registry;    // absent unless the case writes it
    std::string config;      // Double Commander's folder, empty unless the case fills it
};

// A copy of the build's plugin, with the status cache program beside it
// unless told otherwise, in `folder`; the plugin's path.
std::string CopyOfThePlugin(const std::string& folder, bool withProgram = true) {
    // The cases pass a folder inside a fresh TempDir that does not exist yet, and copy_file does
    // not create parent folders.
    fs::create_directories(folder);
    // copy_file without an overwrite option throws when the target exists, so a folder can take
    // one copy. It carries the permissions over as well.
    fs::copy_file(kBin + "/Tarnwick.wdx64", folder + "/Tarnwick.wdx64");
    if (withProgram) {
        // The copied permissions keep the program executable. A test that wants a broken one
        // passes false and writes its own file at this name.
        fs::copy_file(kBin + "/TSVNCache.exe", folder + "/TSVNCache.exe");
    }
    return folder + "/Tarnwick.wdx64";
}

// Double Commander's configuration with the given plugins registered, in
// its own format.
void WriteConfiguration(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& plugins) {
    // Stays empty for an empty list, which gives a WdxPlugins element without entries: a Double
    // Commander that was set up but has no content plugin.
    std::string registered;
    // The entries keep the order of the list. Names and paths go in unescaped, so they must not
    // contain characters that XML reserves, such as & or <.
    for (const auto& [name, path] : plugins) {
        registered += "      <WdxPlugin>\n        <Name>" + name + "</Name>\n        <Path>" + path +
                      "</Path>\n        <DetectString></DetectString>\n      </WdxPlugin>\n";
    }
    WriteFile(folder + "/doublecmd.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<doublecmd DCVersion=\"1.0.10\">\n"
              "  <Plugins>\n    <WdxPlugins>\n" +
                  registered + "    </WdxPlugins>\n  </Plugins>\n</doublecmd>\n");
}

// Runs the real program once for each row of the table and checks its exit code and texts. A
// PROBLEM finding goes with exit code 1; the last row shows that advice alone still exits with 0.
TEST(Doctor, SaysWhatIsWrongAndFailsOnlyForWhatLeavesCellsBlank) {
    const struct {
        const char* name;
        // Called after the folders exist and before the environment and the command line are
        // built, so it can spoil a file on disk or point the layout at another path.
        std::function<void(const TempDir&, Layout&)> spoil;
        int exitCode;
        // Pieces of the output that must appear, each searched for on its own: their order is not
        // checked. A piece ending in \n also pins where its line ends.
        std::vector<std::string> lines;
        // Pieces that must not appear, such as advice that would do harm in this case or a finding
        // that contradicts the expected one.
        std::vector<std::string> absent;
    } cases[] = {
        {"fresh set-up",
         [](const TempDir&, Layout&) {},
         0,
         {"ok      checking " + kBin + "/Tarnwick.wdx64, named with --plugin\n",
          "ok      plugin " + kBin + "/Tarnwick.wdx64 loads and exports its seven functions",
          "ok      " + kBin + "/TSVNCache.exe is beside the plugin and runs", "ok      runtime folder ",
          "ok      the status cache program answers on pipe \\\\.\\pipe\\TSVNCache", "ok      Subversion library 1.",
          "ok      no registry file", "ok      settings file "},
         {}},
        {"status cache program missing",
         [](const TempDir& dir, Layout& layout) { layout.plugin = CopyOfThePlugin(dir / "lonely", false); },
         1,
         {"PROBLEM TSVNCache.exe is missing beside the plugin (",
          "): all six cells stay blank. Copy it beside the plugin or run 'tarnwick doublecmd install'",
          "PROBLEM the status cache program cannot be tried on pipe"},
         // Running the missing file cannot show anything.
         {"--foreground"}},
        {"status cache program that cannot serve",
         [](const TempDir& dir, Layout& layout) {
             // Copied without the real program, since the script written next takes its place.
             layout.plugin = CopyOfThePlugin(dir / "failing", false);
             // The script succeeds for --version and fails for everything else, so the program
             // passes as one that runs and the fault shows when it is asked to serve. Its message
             // on standard error has to come back quoted in the finding.
             WriteFile(dir / "failing/TSVNCache.exe",
                       "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                       "echo 'TSVNCache: cannot listen on here: No space left on device' >&2\nexit 1\n");
             // Sets the execute bits the script needs, whatever mode WriteFile gave it. Without
             // them the case would test a program that cannot start.
             chmod((dir / "failing/TSVNCache.exe").c_str(), 0755);
         },
         1,
         {"/failing/TSVNCache.exe does not serve pipe \\\\.\\pipe\\TSVNCache",
          ": it says \"TSVNCache: cannot listen on here: No space left on device\"\n"},
         {}},
        {"runtime folder open to others, named by the variable",
         [](const TempDir&, Layout& layout) { chmod(layout.runtime.c_str(), 0755); },
         1,
         {"PROBLEM runtime folder ",
          " (named by TARNWICK_RUNTIME_DIR) is open to others (mode 0755): set TARNWICK_RUNTIME_DIR to a folder of "
          "yours that only you can use (mode 0700), or unset it"},
         // The folder may be the home folder.
         {"chmod 700"}},
        {"runtime folder shared by everybody, named by the variable",
         [](const TempDir&, Layout& layout) { layout.runtime = "/tmp"; },
         1,
         {"PROBLEM runtime folder /tmp (named by TARNWICK_RUNTIME_DIR) ",
          "set TARNWICK_RUNTIME_DIR to a folder of yours that only you can use (mode 0700), or unset it"},
         {"remove it", "chmod"}},
        {"runtime folder that is a file, named by the variable",
         [](const TempDir& dir, Layout& layout) {
             // Points the variable at a regular file. The proper folder the loop made stays in
             // place but is no longer named to the command.
             layout.runtime = dir / "runtime-file";
             WriteFile(layout.runtime, "");
         },
         1,
         {"PROBLEM runtime folder ",
          "/runtime-file (named by TARNWICK_RUNTIME_DIR) is not a folder: set TARNWICK_RUNTIME_DIR to a folder of "
          "yours that only you can use (mode 0700), or unset it"},
         {"remove it"}},
        {"runtime folder closed to writing",
         [](const TempDir&, Layout& layout) { chmod(layout.runtime.c_str(), 0500); },
         // Only the system's administrator may write where the mode forbids it.
         geteuid() == 0 ? 0 : 1,
         {geteuid() == 0 ? " is yours, mode 0500\n" : " is not writable for you (mode 0500)"},
         {"mode 0700"}},
        {"registry file with a syntax error",
         [](const TempDir&, Layout& layout) {
             // The misspelt "dwrd" stands on the fifth line: header, blank line, key, BlockStatus,
             // DebugOutputString. That is where the 5 in the expected "registry.reg:5:" comes
             // from.
             WriteFile(layout.registry,
                       "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n"
                       "\"BlockStatus\"=dword:00000000\n\"DebugOutputString\"=dwrd:1\n");
         },
         1,
         {"PROBLEM registry file ", "registry.reg:5: the value data is neither"},
         {}},
        {"registry file without its header",
         [](const TempDir&, Layout& layout) { WriteFile(layout.registry, "[HKEY_CURRENT_USER\\Software]\n"); },
         1,
         {"registry.reg:1: the first line must be"},
         {}},
        {"registry file that is a pipe",
         [](const TempDir&, Layout& layout) { mkfifo(layout.registry.c_str(), 0600); },
         1,
         {"PROBLEM registry file ", "registry.reg is not a regular file: the TortoiseSVN settings keep their defaults"},
         {"reads without errors"}},
        {"plugin missing",
         [](const TempDir& dir, Layout& layout) { layout.plugin = dir / "none/Tarnwick.wdx64"; },
         1,
         {"PROBLEM plugin ", "does not load"},
         {}},
        {"the copy Double Commander loads",
         [](const TempDir& dir, Layout& layout) {
             // Leaves out --ini together with --plugin, so both the plugin and the settings file
             // have to be found through Double Commander's folder. Hence the wdx.ini expected in
             // /doublecmd.
             layout.namePlugin = false;
             layout.plugin = CopyOfThePlugin(dir / "installed");
             // Another plugin is registered first, so taking the first entry instead of the one
             // named Tarnwick would fail here.
             WriteConfiguration(layout.config, {{"Other", "/opt/other.wdx64"}, {"Tarnwick", layout.plugin}});
         },
         0,
         {"ok      checking ", "/installed/Tarnwick.wdx64, the plugin Double Commander loads (",
          "/doublecmd/doublecmd.xml)\n", "/installed/Tarnwick.wdx64 loads and exports",
          "/installed/TSVNCache.exe is beside the plugin and runs", "/doublecmd/wdx.ini"},
         {}},
        {"the copy Double Commander loads lacks the status cache program",
         [](const TempDir& dir, Layout& layout) {
             layout.namePlugin = false;
             // The build's folder does have the program beside its plugin. Were that copy checked
             // instead of the registered one, nothing would be missing, so this case also forbids
             // kBin in the output.
             layout.plugin = CopyOfThePlugin(dir / "installed", false);
             WriteConfiguration(layout.config, {{"Tarnwick", layout.plugin}});
         },
         1,
         {"/installed/Tarnwick.wdx64, the plugin Double Commander loads", "PROBLEM TSVNCache.exe is missing beside "},
         {kBin}},
        {"Double Commander without the plugin",
         [](const TempDir&, Layout& layout) {
             layout.namePlugin = false;
             // A readable configuration with no entries. The check reports that and then goes on
             // with the plugin beside tarnwick, which the third expected text names.
             WriteConfiguration(layout.config, {});
         },
         1,
         {"PROBLEM Double Commander has no plugin named Tarnwick registered (", "run 'tarnwick doublecmd install'",
          "; checking " + kBin + "/Tarnwick.wdx64, the plugin beside tarnwick"},
         {}},
        {"Double Commander's configuration is a pipe",
         [](const TempDir&, Layout& layout) {
             layout.namePlugin = false;
             // Opening a pipe for reading normally waits for a writer, and none comes here. The
             // command has to report the file and end.
             mkfifo((layout.config + "/doublecmd.xml").c_str(), 0600);
         },
         1,
         {"PROBLEM cannot read ", "/doublecmd/doublecmd.xml: "},
         {}},
        {"another copy than Double Commander's named",
         [](const TempDir& dir, Layout& layout) {
             // The registered path is not created, as the check concerns the plugin named with
             // --plugin. That the two differ is worth advice and leaves the exit code at 0.
             WriteConfiguration(layout.config, {{"Tarnwick", dir / "elsewhere/Tarnwick.wdx64"}});
         },
         0,
         {"advice  checking " + kBin + "/Tarnwick.wdx64, named with --plugin; Double Commander loads ",
          "/elsewhere/Tarnwick.wdx64 ("},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each pass, so what one case spoiled cannot reach the next.
        const TempDir dir;
        Layout layout;
        layout.runtime = dir / "runtime";
        layout.registry = dir / "registry.reg";
        layout.config = dir / "doublecmd";
        fs::create_directory(layout.runtime);
        fs::create_directory(layout.config);
        // create_directory leaves the mode to the umask: with 022 the folder would be 0755, which
        // the check reports as open to others, and the fresh set-up would fail.
        chmod(layout.runtime.c_str(), 0700);
        // Has to come before the two variables are set, because a case may replace layout.runtime,
        // as the one with /tmp does.
        c.spoil(dir, layout);
        // Both variables must be in place while the command runs, since the child process takes
        // them from this one's environment.
        const ScopedEnvironment runtime("TARNWICK_RUNTIME_DIR", layout.runtime);
        const ScopedEnvironment registry("TARNWICK_REGISTRY", layout.registry);
        std::vector<std::string> command{kBin + "/tarnwick"};
        if (layout.namePlugin) {
            // Names a settings file inside the sandbox, in a folder that is not made, so that the
            // run does not depend on the settings of whoever runs the tests.
            command.insert(command.end(), {"--plugin", layout.plugin, "--ini", dir / "config/wdx.ini"});
        }
        // Options for tarnwick as a whole go before "doctor", those of the command after it.
        command.insert(command.end(), {"doctor", "--config-dir", layout.config});
        const auto result = tarnwick::test::Run(command);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const auto& line : c.lines) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
        for (const auto& text : c.absent) {
            EXPECT_EQ(result.output.find(text), std::string::npos) << text << "\n" << result.output;
        }
        // Ties the word to the exit code in both directions, so that a problem a row does not
        // list, or a failure without a PROBLEM line, is caught too.
        EXPECT_EQ(result.output.find("PROBLEM") == std::string::npos, c.exitCode == 0) << result.output;
    }
}

// Whether a process of this user runs `program` now.
bool SomethingRuns(const std::string& program) {
    // With this overload a /proc that cannot be opened gives an empty range instead of an
    // exception, and the answer is then false.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        // Many entries of /proc are no processes, and others end meanwhile or belong to other
        // users. For those read_symlink sets the error and returns an empty path, which matches no
        // program.
        if (fs::read_symlink(entry.path() / "exe", unreadable) == program) {
            return true;
        }
    }
    return false;
}

// A check that started the status cache program the file manager then
// finds, or changed the settings file, would hide the very fault it is run
// to find.
TEST(Doctor, LeavesNothingRunningAndNothingChanged) {
    const TempDir dir;
    // A copy of its own gives the status cache program a path nothing else runs from, so the
    // search through /proc below cannot mistake another test's process for this one.
    const std::string plugin = CopyOfThePlugin(dir / "copy");
    const std::string runtime = dir / "runtime";
    fs::create_directory(runtime);
    chmod(runtime.c_str(), 0700);
    const std::string settings = dir / "wdx.ini";
    WriteFile(settings, "[Other]\nkept=1\n");
    const ScopedEnvironment runtimeFolder("TARNWICK_RUNTIME_DIR", runtime);

    const auto result = tarnwick::test::Run(
        {kBin + "/tarnwick", "--plugin", plugin, "--ini", settings, "doctor", "--config-dir", dir / "none"});

    // Shows first that the program was started and did answer. Without this the checks below would
    // also pass if nothing had ever run.
    EXPECT_NE(result.output.find("ok      the status cache program answers on pipe"), std::string::npos)
        << result.output;
    EXPECT_FALSE(SomethingRuns(dir / "copy/TSVNCache.exe"));
    // Whatever the program put into its runtime folder to serve the pipe has to be gone as well.
    EXPECT_TRUE(fs::is_empty(runtime));
    EXPECT_EQ(ReadFile(settings), "[Other]\nkept=1\n");
}

// Only the system's administrator writes where a folder's mode forbids it,
// so that is where the system is made to say no.
TEST(Doctor, FindsARuntimeFolderTheUserCannotWrite) {
    const TempDir dir;
    const std::string runtime = dir / "runtime";
    fs::create_directory(runtime);
    // Supplies the "mode 0500" the message must quote. For root the mode alone would not prevent
    // writing, so the refusal comes from the fault below.
    chmod(runtime.c_str(), 0500);
    const ScopedEnvironment runtimeFolder("TARNWICK_RUNTIME_DIR", runtime);
    platform::testing::FaultScope faults;
    // From the first call on, every faccessat fails with EACCES, so the outcome is the same for
    // root and for other users.
    faults.Fail(platform::testing::Syscall::Faccessat, EACCES, 1, platform::testing::kEveryCall);

    // Called directly instead of through the tarnwick program, because the faults are set in this
    // process and a child would not have them.
    const auto findings = tarnwick::host::Examine({.pluginPath = kBin + "/Tarnwick.wdx64",
                                                   .settingsFile = dir / "wdx.ini",
                                                   .pluginNamed = true,
                                                   .settingsNamed = true},
                                                  {.configDir = dir / "none"});

    const auto runtimeLine = std::find_if(findings.begin(), findings.end(), [](const auto& finding) {
        return finding.text.starts_with("runtime folder ");
    });
    // Stops the test when there is no such finding; the lines below would otherwise dereference
    // the end iterator.
    ASSERT_NE(runtimeLine, findings.end());
    EXPECT_EQ(runtimeLine->level, tarnwick::host::Finding::Level::Problem);
    // The whole text is compared here, where the table above looks for pieces. The mode comes from
    // the real folder, "not writable" from the fault.
    EXPECT_EQ(runtimeLine->text, "runtime folder " + runtime +
                                     " (named by TARNWICK_RUNTIME_DIR) is not writable for you (mode 0500), so the "
                                     "status cache program cannot serve there: set TARNWICK_RUNTIME_DIR to a folder "
                                     "of yours that only you can use (mode 0700), or unset it");
}

}  // namespace
