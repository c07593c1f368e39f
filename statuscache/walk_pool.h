// Worker threads that run folder walks, so that the serving loop never waits
// on the Subversion library or on a busy working copy.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wakeup_counter.h"
#include "statuscache/folder_place.h"
#include "statuscache/walk_answer.h"

namespace tarnwick::statuscache {

struct WalkOrder {
    std::string folder;
    std::uint64_t generation;  // the folder's change count when the walk was ordered
    // Set: only this item of the folder is read, ahead of every folder walk.
    std::string item;
    // Where the folder lies, as the serving loop last looked it up.
    FolderPlace place;
};

struct WalkDone {
    WalkOrder order;
    // A folder walk's result.
    std::shared_ptr<const FolderSnapshot> snapshot;
    // An item read's result, when the item alone could tell.
    std::optional<ItemStatus> item;
};

class WalkPool {
public:
    // Returns once every thread is ready to walk.
    WalkPool(std::size_t threads, int busyTimeoutMs);
    ~WalkPool();
    WalkPool(const WalkPool&) = delete;
    WalkPool& operator=(const WalkPool&) = delete;

    // Becomes readable whenever finished walks are waiting.
    int Descriptor() const { return m_wakeup.Descriptor(); }
    void Submit(WalkOrder order);
    std::vector<WalkDone> TakeFinished();

private:
    void Work(int busyTimeoutMs);

    platform::WakeupCounter m_wakeup;
    std::latch m_walkersMade;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_stopping = false;
    std::deque<WalkOrder> m_orders;
    std::deque<WalkOrder> m_reads;
    std::vector<WalkDone> m_finished;
    std::vector<std::thread> m_threads;
};

}  // namespace tarnwick::statuscache
