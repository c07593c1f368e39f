#include "statuscache/walk_pool.h"

#include <csignal>
#include <cstdint>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <utility>

namespace tarnwick::statuscache {

WalkPool::WalkPool(std::size_t threads, int busyTimeoutMs) : m_wakeup(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // Walking threads take no signals: a termination signal must reach the
    // serving loop, which reads it from its signal descriptor and leaves in
    // order; delivered to a walking thread it would kill the process outright.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    for (std::size_t i = 0; i < threads; ++i) {
        m_threads.emplace_back([this, busyTimeoutMs] { Work(busyTimeoutMs); });
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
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
    // Nothing to drain (EAGAIN) is no failure: the count is only a wake-up.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(m_wakeup.Get(), &count, sizeof count);
    std::lock_guard lock(m_mutex);
    return std::exchange(m_finished, {});
}

void WalkPool::Work(int busyTimeoutMs) {
    StatusWalker walker(busyTimeoutMs);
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
            done.snapshot = std::make_shared<const FolderSnapshot>(walker.Walk(done.order.folder));
        } else {
            done.item = walker.ReadItem(done.order.folder, done.order.item);
        }
        {
            std::lock_guard lock(m_mutex);
            m_finished.push_back(std::move(done));
        }
        // It fails only when the count is at its maximum, which wakes the
        // loop as well; without a descriptor the loop looks every round.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t signalled = write(m_wakeup.Get(), &one, sizeof one);
    }
}

}  // namespace tarnwick::statuscache
