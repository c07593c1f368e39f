// What the benchmarks share: the user's tools run quietly and a private
// folder with a runtime folder of its own, so a benchmark never meets a
// user's status cache program.
#pragma once

#include <string>
#include <vector>

namespace tarnwick::bench {

// Runs the tool `name` (svn, svnadmin: looked up in PATH) with `arguments`;
// true when it ran and succeeded. What it writes goes nowhere.
bool RunTool(const std::string& name, const std::vector<std::string>& arguments);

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
