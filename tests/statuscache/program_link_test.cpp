// TSVNCache.exe stands on the protocol and platform layers alone: none of
// the plugin's code (its settings, paths and status code, and the state they
// keep) is linked into it.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/statuscache/cache_process.h"
#include "tests/support/sandbox.h"

namespace tarnwick::statuscache::test {
namespace {

// The global symbols that `file` surely defines: code, data and read-only
// data. Weak ones are left out, as every user of an inline function or a
// template defines those.
std::set<std::string> StrongSymbols(const std::string& file, bool dynamic = false) {
    std::vector<std::string> argv{TARNWICK_NM, "--defined-only", "--extern-only", "--format=posix"};
    if (dynamic) {
        argv.push_back("--dynamic");
    }
    argv.push_back(file);
    const tarnwick::test::CommandResult listed = tarnwick::test::Run(argv);
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    std::set<std::string> names;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        std::string type;
        if (fields >> name >> type && (type == "T" || type == "D" || type == "B" || type == "R")) {
            names.insert(name);
        }
    }
    return names;
}

TEST(ProgramLink, TSVNCacheHoldsNoCodeOfThePlugin) {
    const std::set<std::string> program = StrongSymbols(ProgramPath());
    ASSERT_TRUE(program.contains("main"));
    const struct {
        const char* file;
        bool dynamic;
    } parts[] = {
        {TARNWICK_PLUGIN_MODULE, true},  // what the plugin exports
        {TARNWICK_PLUGIN_CORE_LIBRARY, false}, {TARNWICK_STATUS_LIBRARY, false},
        {TARNWICK_SETTINGS_LIBRARY, false},    {TARNWICK_PATHS_LIBRARY, false},
    };
    for (const auto& part : parts) {
        const std::set<std::string> defined = StrongSymbols(part.file, part.dynamic);
        ASSERT_FALSE(defined.empty()) << part.file;
        for (const std::string& name : defined) {
            EXPECT_FALSE(program.contains(name)) << name << " of " << part.file;
        }
    }
}

}  // namespace
}  // namespace tarnwick::statuscache::test
