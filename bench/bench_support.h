// What the benchmarks share: running commands and a private folder with a
// runtime folder of its own, so a benchmark never meets a user's status
// cache program.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tarnwick::bench {

pid_t Spawn(std::vector<std::string> argv);
bool RunQuietly(std::vector<std::string> argv);

class BenchFolder {
public:
    BenchFolder();  // also points TARNWICK_RUNTIME_DIR into it
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    const std::string& Path() const { return m_root; }

private:
    std::string m_root;
};

}  // namespace tarnwick::bench
