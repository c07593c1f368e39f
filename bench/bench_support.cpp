/*
 * Runs outside tools by exit status and gives a benchmark a temporary folder that is deleted
 * together with its object.
 */
#include "bench/bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "platform/run_quietly.h"

namespace tarnwick::bench {

bool RunTool(const std::string& name, const std::vector<std::string>& arguments) {
    const std::string program = platform::ProgramInPath(name);
    return !program.empty() && platform::RunQuietly(program, arguments) == 0;
}

BenchFolder::BenchFolder() {
    // mkdtemp fills in the six X characters in place, so root holds the finished path afterwards.
    std::string root = "/tmp/tarnwick-bench-XXXXXX";
    m_root = mkdtemp(root.data()) != nullptr ? root : std::string();
    setenv("TARNWICK_RUNTIME_DIR", (m_root + "/runtime").c_str(), 1);
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

}  // namespace tarnwick::bench
