// Every test binary runs with its own private folder (pipes, named objects,
// debug output) and its own registry file, so tests never meet a user's
// status cache program or settings, nor each other's. A child that a test
// starts from this binary shares them and plays its role instead of tests.
#include <gtest/gtest.h>

#include <apr_general.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace {

int RunTests(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string runtime = "/tmp/tarnwick-rt-XXXXXX";
    if (mkdtemp(runtime.data()) == nullptr) {
        return 2;
    }
    setenv("TARNWICK_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TARNWICK_REGISTRY", (runtime + "/registry.reg").c_str(), 1);
    const int result = RUN_ALL_TESTS();
    // A status cache program started by a test leaves when its socket goes.
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    apr_initialize();
    const int result = tarnwick::test::StartedAsChildRole(argc, argv) ? tarnwick::test::PlayChildRole(argc, argv)
                                                                      : RunTests(argc, argv);
    apr_terminate();
    return result;
}
