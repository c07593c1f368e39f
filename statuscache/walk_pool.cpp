#include "statuscache/walk_pool.h"

#include <utility>

#include "platform/program_signals.h"
#include "statuscache/status_walker.h"

namespace tarnwick::statuscache {

WalkPool::WalkPool(std::size_t threads, int busyTimeoutMs) : m_walkersMade(static_cast<std::ptrdiff_t>(threads)) {
    {
        // Walking threads take no signals: a termination signal must reach the
        // serving loop, which reads it from its signal descriptor and leaves in
        // order; delivered to a walking thread it would kill the process outright.
        const platform::AllSignalsBlocked blocked;
        for (std::size_t i = 0; i < threads; ++i) {
            m_threads.emplace_back([this, busyTimeoutMs] { Work(busyTimeoutMs); });
        }
    }
    // A walker reads the Subversion configuration as it is made. Done before
    // the program serves, the files it opens for that cannot take descriptors
    // from the connections it accepts.
    m_walkersMade.wait();
}

WalkPool::~WalkPool() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
}

void WalkPool::Submit(WalkOrder order) {
    {
        std::lock_guard lock(m_mutex);
        (order.item.empty() ? m_orders : m_reads).push_back(std::move(order));
    }
    m_ready.notify_one();
}

std::vector<WalkDone> WalkPool::TakeFinished() {
    m_wakeup.Drain();
    std::lock_guard lock(m_mutex);
    return std::exchange(m_finished, {});
}

void WalkPool::Work(int busyTimeoutMs) {
    StatusWalker walker(busyTimeoutMs);
    m_walkersMade.count_down();
    for (;;) {
        WalkOrder order;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_orders.empty() || !m_reads.empty(); });
            if (m_stopping) {
                return;
            }
            // A read is quick and someone waits for it; a walk can take long.
            auto& queue = m_reads.empty() ? m_orders : m_reads;
            order = std::move(queue.front());
            queue.pop_front();
        }
        WalkDone done{std::move(order), nullptr, std::nullopt};
        if (done.order.item.empty()) {
            done.snapshot = std::make_shared<const FolderSnapshot>(walker.Walk(done.order.place));
        } else {
            done.item = walker.ReadItem(done.order.place, done.order.item);
        }
        {
            std::lock_guard lock(m_mutex);
            m_finished.push_back(std::move(done));
        }
        m_wakeup.Signal();
    }
}

}  // namespace tarnwick::statuscache
