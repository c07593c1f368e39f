// "tarnwick doctor" run as a user runs it, on set-ups made wrong on purpose.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/sandbox.h"

namespace {

using tarnwick::test::ScopedEnvironment;
using tarnwick::test::TempDir;
using tarnwick::test::WriteFile;

const std::string kBin = TARNWICK_BIN_DIR;

struct Layout {
    std::string plugin = kBin + "/Tarnwick.wdx64";
    std::string runtime;   // made with mode 0700 unless the case changes it
    std::string registry;  // absent unless the case writes it
};

TEST(Doctor, SaysWhatIsWrongAndFailsOnlyForWhatLeavesCellsBlank) {
    const struct {
        const char* name;
        std::function<void(const TempDir&, Layout&)> spoil;
        int exitCode;
        std::vector<std::string> lines;
    } cases[] = {
        {"fresh set-up",
         [](const TempDir&, Layout&) {},
         0,
         {"ok      plugin " + kBin + "/Tarnwick.wdx64 loads and exports its seven functions",
          "ok      " + kBin + "/TSVNCache.exe is beside the plugin and runs", "ok      runtime folder ",
          "ok      the status cache program answers on pipe \\\\.\\pipe\\TSVNCache", "ok      Subversion library 1.",
          "ok      no registry file", "ok      settings file "}},
        {"status cache program missing",
         [](const TempDir& dir, Layout& layout) {
             std::filesystem::create_directory(dir / "lonely");
             std::filesystem::copy_file(layout.plugin, dir / "lonely/Tarnwick.wdx64");
             layout.plugin = dir / "lonely/Tarnwick.wdx64";
         },
         1,
         {"PROBLEM TSVNCache.exe is missing beside the plugin (",
          "PROBLEM the status cache program does not answer on pipe"}},
        {"runtime folder open to others",
         [](const TempDir&, Layout& layout) { chmod(layout.runtime.c_str(), 0755); },
         1,
         {"PROBLEM runtime folder ", "is open to others (mode 0755): chmod 700 "}},
        {"registry file with a syntax error",
         [](const TempDir&, Layout& layout) {
             WriteFile(layout.registry,
                       "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\TortoiseSVN]\n"
                       "\"BlockStatus\"=dword:00000000\n\"DebugOutputString\"=dwrd:1\n");
         },
         1,
         {"PROBLEM registry file ", "registry.reg:5: the value data is neither"}},
        {"registry file without its header",
         [](const TempDir&, Layout& layout) { WriteFile(layout.registry, "[HKEY_CURRENT_USER\\Software]\n"); },
         1,
         {"registry.reg:1: the first line must be"}},
        {"plugin missing",
         [](const TempDir& dir, Layout& layout) { layout.plugin = dir / "none/Tarnwick.wdx64"; },
         1,
         {"PROBLEM plugin ", "does not load"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        Layout layout;
        layout.runtime = dir / "runtime";
        layout.registry = dir / "registry.reg";
        std::filesystem::create_directory(layout.runtime);
        chmod(layout.runtime.c_str(), 0700);
        c.spoil(dir, layout);
        const ScopedEnvironment runtime("TARNWICK_RUNTIME_DIR", layout.runtime);
        const ScopedEnvironment registry("TARNWICK_REGISTRY", layout.registry);
        const auto result = tarnwick::test::Run(
            {kBin + "/tarnwick", "--plugin", layout.plugin, "--ini", dir / "config/wdx.ini", "doctor"});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        for (const auto& line : c.lines) {
            EXPECT_NE(result.output.find(line), std::string::npos) << line << "\n" << result.output;
        }
        EXPECT_EQ(result.output.find("PROBLEM") == std::string::npos, c.exitCode == 0) << result.output;
    }
}

}  // namespace
