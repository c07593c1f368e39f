// Every test binary runs with its own private folder (pipes, named objects,
// debug output) and its own registry file, so tests never meet a user's
// status cache program or settings, nor each other's.
#include <gtest/gtest.h>

#include <apr_general.h>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::string runtime = "/tmp/tarnwick-rt-XXXXXX";
    if (mkdtemp(runtime.data()) == nullptr) {
        return 2;
    }
    setenv("TARNWICK_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("TARNWICK_REGISTRY", (runtime + "/registry.reg").c_str(), 1);
    apr_initialize();
    const int result = RUN_ALL_TESTS();
    apr_terminate();
    // A status cache program started by a test leaves when its socket goes.
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
    return result;
}
