// Starting a program with posix_spawn, shared by the layer's program runners.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// What the child does to its descriptors before the program runs; owns the
// list that posix_spawn reads. Each step is false when the list could not be
// made or grown.
class SpawnActions {
public:
    SpawnActions();
    ~SpawnActions();
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    bool OutputToNowhere();
    bool ErrorsToNowhere();
    bool ErrorsInto(int descriptor);
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_made;
};

// The started child's id, or 0 with errno set.
pid_t Spawn(const std::string& program, const std::vector<std::string>& arguments, const SpawnActions& actions);

}  // namespace platform
