#include "bench/bench_support.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarnwick::bench {

pid_t Spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

bool RunQuietly(std::vector<std::string> argv) {
    const pid_t pid = Spawn(std::move(argv));
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

BenchFolder::BenchFolder() {
    std::string root = "/tmp/tarnwick-bench-XXXXXX";
    m_root = mkdtemp(root.data()) != nullptr ? root : std::string();
    setenv("TARNWICK_RUNTIME_DIR", (m_root + "/runtime").c_str(), 1);
}

BenchFolder::~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

}  // namespace tarnwick::bench
