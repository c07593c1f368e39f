// What happens in folders, as a file manager's folder watch sees it
// (inotify), for tests that check what another program did there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"

namespace tarnwick::test {

class FolderEvents {
public:
    FolderEvents();

    // Follows the events of `mask` (inotify's IN_ bits) in `folder`.
    bool Watch(const std::string& folder, std::uint32_t mask);

    // Whether an event with a bit of `mask` about `path` (an item of a
    // watched folder, or the folder itself) came since the last Forget,
    // waiting for one up to `timeoutMs`.
    bool Await(const std::string& path, std::uint32_t mask, int timeoutMs);
    // How many such events came since the last Forget, all that the kernel
    // queued so far included; never waits.
    std::size_t Count(const std::string& path, std::uint32_t mask);
    // Forgets every event queued so far.
    void Forget();

private:
    struct Event {
        std::string path;
        std::uint32_t mask;
    };
    // Takes what is queued, waiting up to `timeoutMs` for something.
    void Take(int timeoutMs);

    platform::UniqueFd m_fd;
    std::unordered_map<int, std::string> m_folders;
    std::vector<Event> m_seen;
};

}  // namespace tarnwick::test
