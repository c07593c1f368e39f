// The poller of the status cache program on Windows: the sources behind
// the descriptors it watches report what they are ready for, and it waits
// on the completion port whose completions change that.
#include "platform/readiness_poller.h"

#include <cerrno>
#include <map>
#include <memory>

#include "descriptors.h"

namespace platform {
namespace {

// The descriptors watched and what for, behind the poller's own descriptor
// as an epoll instance's set is behind its descriptor.
class WatchedSet : public windows::Source {
public:
    void Completed(windows::Operation&, DWORD, DWORD) override {}

    std::map<int, std::uint32_t> interest;
    // Where the next look begins, so that no descriptor waits behind others
    // that are always ready when more are ready than a wait takes.
    int resumeAfter = -1;
};

WatchedSet* SetOf(const UniqueFd& poller) { return windows::FindSourceOf<WatchedSet>(poller.Get()); }

// Fills `ready` with the watched descriptors that are ready now.
int Collect(WatchedSet& set, std::span<ReadyDescriptor> ready) {
    std::size_t count = 0;
    const auto look = [&](auto begin, auto end) {
        for (auto entry = begin; entry != end && count < ready.size();) {
            const windows::Source* source = windows::FindSource(entry->first);
            if (source == nullptr) {
                // Closed: a closed descriptor leaves every set, as it does on Linux.
                entry = set.interest.erase(entry);
                continue;
            }
            // Failures and hang-ups are reported whether asked for or not.
            const std::uint32_t readiness = source->Readiness() & (entry->second | kFailed | kHungUp);
            if (readiness != 0) {
                ready[count++] = {entry->first, readiness};
                set.resumeAfter = entry->first;
            }
            ++entry;
        }
    };
    const auto middle = set.interest.upper_bound(set.resumeAfter);
    const int first = middle == set.interest.end() ? -1 : middle->first;
    look(middle, set.interest.end());
    look(set.interest.begin(), first < 0 ? set.interest.end() : set.interest.lower_bound(first));
    return static_cast<int>(count);
}

}  // namespace

ReadinessPoller::ReadinessPoller() : m_epoll(windows::AddDescriptor(std::make_unique<WatchedSet>())) {}

bool ReadinessPoller::Add(int fd, std::uint32_t readiness) {
    WatchedSet* set = SetOf(m_epoll);
    if (set == nullptr || windows::FindSource(fd) == nullptr) {
        errno = EBADF;
        return false;
    }
    if (!set->interest.emplace(fd, readiness).second) {
        errno = EEXIST;
        return false;
    }
    return true;
}

bool ReadinessPoller::Change(int fd, std::uint32_t readiness) {
    WatchedSet* set = SetOf(m_epoll);
    const auto entry = set == nullptr ? decltype(set->interest)::iterator{} : set->interest.find(fd);
    if (set == nullptr || entry == set->interest.end()) {
        errno = ENOENT;
        return false;
    }
    entry->second = readiness;
    return true;
}

bool ReadinessPoller::Remove(int fd) {
    WatchedSet* set = SetOf(m_epoll);
    if (set == nullptr || set->interest.erase(fd) == 0) {
        errno = ENOENT;
        return false;
    }
    return true;
}

int ReadinessPoller::Wait(std::span<ReadyDescriptor> ready, int timeoutMs) {
    WatchedSet* set = SetOf(m_epoll);
    if (set == nullptr) {
        errno = EBADF;
        return -1;
    }
    // What finished already first: a source is ready once its completion is handed over.
    if (!windows::DispatchCompletions(0)) {
        errno = EIO;
        return -1;
    }
    int count = Collect(*set, ready);
    if (count > 0 || timeoutMs == 0) {
        return count;
    }
    // One batch of completions, or the time: either may leave nothing ready,
    // which the caller takes as a wait that ended early.
    if (!windows::DispatchCompletions(timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs))) {
        errno = EIO;
        return -1;
    }
    return Collect(*set, ready);
}

}  // namespace platform
