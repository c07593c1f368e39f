// The command line of TSVNCache.exe, and the environment variable that
// stands in for an option where the plugin starts it without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statuscache/options.h"

namespace tarnwick::statuscache {
namespace {

TEST(Options, ChangeTimesMoveUnlessTheOptionOrTheEnvironmentSaysNot) {
    const struct {
        std::vector<std::string> arguments;
        const char* environment;
        bool keep;
    } cases[] = {
        {{}, nullptr, false},
        {{"--keep-change-times"}, nullptr, true},
        {{}, "1", true},
        {{}, "yes", true},
        {{}, "0", false},
        {{}, "", false},
        {{"--keep-change-times"}, "0", true},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto options = ParseOptions(c.arguments, c.environment, error);
        ASSERT_TRUE(options) << error;
        EXPECT_EQ(options->keepChangeTimes, c.keep)
            << testing::PrintToString(c.arguments) << " " << (c.environment ? c.environment : "(unset)");
    }
}

}  // namespace
}  // namespace tarnwick::statuscache
