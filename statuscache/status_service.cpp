#include "statuscache/status_service.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "platform/change_time.h"
#include "platform/path_facts.h"
#include "platform/posix.h"
#include "statuscache/folder_place.h"
#include "statuscache/walk_answer.h"

namespace tarnwick::statuscache {
namespace {

// Whether `path` is absolute and already as normalising leaves it: no empty,
// "." or ".." part, no separator at the end. Most requests name such a path.
bool IsPlain(std::string_view path, std::size_t root) {
    for (std::size_t start = root; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == ".." || end + 1 == path.size()) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// `path` (absolute, its root `root` bytes long) without empty and "." parts,
// each ".." taking the part before it away, and without a separator at the
// end. By the letters alone, as the host names the item: a link is not
// followed.
std::string Normalised(const std::string& path, std::size_t root) {
    if (IsPlain(path, root)) {
        return path;
    }
    std::vector<std::string_view> parts;
    for (std::size_t start = root; start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal = path.substr(0, root);
    for (const std::string_view part : parts) {
        normal += normal.size() > root ? "/" : "";
        normal += part;
    }
    return normal;
}

constexpr std::size_t kItemsEvictedBeforeReturningMemory = 10'000;

bool Accepts(const Acceptance& acceptance, const std::string& folder) {
    return acceptance.everything || std::ranges::find(acceptance.folders, folder) != acceptance.folders.end();
}

}  // namespace

bool WalkAnswersWaiting(const FinishedWalk& walk, const std::string& waitFolder, std::uint64_t waitGeneration) {
    return !walk.read && !walk.busy && walk.folder == waitFolder && walk.generation >= waitGeneration;
}

StatusService::StatusService(const ServiceOptions& options)
    : m_options(options),
      m_watcher(options.maxWatches),
      m_cache(options.limits,
              [this](const std::string& folder, const FolderRecord& record) { Release(folder, record); }),
      m_walks(options.walkThreads, options.busyTimeoutMs),
      m_asked(options.askedItemsFollowed) {}

Resolution StatusService::Resolve(const std::string& path, const Acceptance& acceptance) {
    const std::size_t root = platform::RootLength(path);
    if (root == 0) {
        return {kNoStatus, {}, 0};
    }
    const std::string normal = Normalised(path, root);
    if (InAdministrativeArea(normal)) {
        return {kNoStatus, {}, 0};
    }
    const auto [folder, name] = SplitPath(normal);
    Resolution resolution = Lookup(folder, name, normal, acceptance);
    if (m_options.touchChangedItems && resolution.answer) {
        m_asked.Note(folder, name, {*resolution.answer, OtherColumnsOf(folder, name)});
    }
    return resolution;
}

std::optional<std::uint32_t> StatusService::OtherColumnsOf(const std::string& folder, const std::string& name) const {
    const FolderRecord* record = m_cache.Find(folder);
    if (record == nullptr || !record->snapshot) {
        return std::nullopt;
    }
    const auto found = record->snapshot->items.find(name);
    return found != record->snapshot->items.end() ? std::optional(found->second.otherColumns) : std::nullopt;
}

Resolution StatusService::Lookup(const std::string& folder, const std::string& name, const std::string& path,
                                 const Acceptance& acceptance) {
    FolderRecord& record = m_cache.Use(folder);
    const bool usable = record.fresh || (record.snapshot && GetTickCount64() < record.busyUntil) ||
                        (record.snapshot && Accepts(acceptance, folder)) || acceptance.everything;
    if (!usable) {
        // In a folder never walked, the item's own status comes long before
        // the walk of a large folder, and the walk goes on meanwhile.
        if (!record.snapshot && !name.empty()) {
            const auto read = record.readItems.find(name);
            if (read == record.readItems.end()) {
                OrderRead(folder, name, record);
            } else if (read->second) {
                return {*read->second, {}, 0};
            }
        }
        Order(folder, record);
        return {std::nullopt, folder, record.generation};
    }
    if (!record.snapshot) {
        return {kNoStatus, {}, 0};
    }
    return AnswerFromWalk<Resolution>(*record.snapshot, folder, name, path,
                                      [&](const std::string& otherFolder, const std::string& otherName,
                                          const std::string& otherPath) {
                                          return Lookup(otherFolder, otherName, otherPath, acceptance);
                                      });
}

void StatusService::Order(const std::string& folder, FolderRecord& record) {
    if (m_walking.insert(folder).second) {
        // Followed before the walk reads it, or a change made while the walk
        // runs would leave its snapshot fresh but stale. A folder that cannot
        // be watched is walked all the same, but its snapshot is not fresh.
        WatchBeforeWalk(folder, record);
        m_walks.Submit({folder, record.generation, {}, record.place});
    }
}

void StatusService::OrderRead(const std::string& folder, const std::string& name, FolderRecord& record) {
    // What is read must be followed from now on: an answer handed out before
    // the walk ends could otherwise stay after a change made meanwhile.
    if (!WatchBeforeWalk(folder, record)) {
        return;
    }
    if (m_reading.insert(ChildPath(folder, name)).second) {
        m_walks.Submit({folder, record.generation, name, record.place});
    }
}

bool StatusService::WatchBeforeWalk(const std::string& folder, FolderRecord& record) {
    if (!record.placeKnown) {
        FolderPlace place = PlaceOf(folder);
        if (record.wcRootWatched && place.wcRoot != record.place.wcRoot) {
            m_watcher.UnwatchWorkingCopy(record.place.wcRoot);
            record.wcRootWatched = false;
        }
        record.place = std::move(place);
        record.placeKnown = true;
    }
    // The walk watches nothing there either (see Keep).
    return !InAdministrativeArea(record.place.real) && Watch(folder, record);
}

std::vector<FinishedWalk> StatusService::CollectWalks() {
    std::vector<FinishedWalk> finished;
    for (auto& done : m_walks.TakeFinished()) {
        if (!done.order.item.empty()) {
            m_reading.erase(ChildPath(done.order.folder, done.order.item));
            m_cache.StoreRead(done.order.folder, done.order.item, done.item, done.order.generation);
            finished.push_back({done.order.folder, done.order.generation, false, true});
            continue;
        }
        m_walking.erase(done.order.folder);
        const bool busy = done.snapshot->kind == FolderSnapshot::Kind::Busy;
        if (done.snapshot->kind == FolderSnapshot::Kind::Failed && m_options.walkFailed) {
            m_options.walkFailed(done.order.folder, done.snapshot->error);
        }
        if (busy) {
            // Keep the previous snapshot: it is the best answer while the
            // other command runs.
            m_cache.Use(done.order.folder).busyUntil = GetTickCount64() + m_options.busyBackoffMs;
            if (const auto pending = m_databaseChanged.find(done.order.folder); pending != m_databaseChanged.end()) {
                pending->second.retryAt = GetTickCount64() + m_options.busyBackoffMs;
            }
        } else {
            const std::shared_ptr<const FolderSnapshot> walk = done.snapshot;
            Keep(done.order.folder, std::move(done.snapshot), done.order.generation);
            ShowChangesToHosts(done.order.folder, done.order.generation, *walk);
        }
        finished.push_back({done.order.folder, done.order.generation, busy});
    }
    return finished;
}

void StatusService::Keep(const std::string& folder, std::shared_ptr<const FolderSnapshot> snapshot,
                         std::uint64_t generation) {
    const bool administrative = snapshot->kind == FolderSnapshot::Kind::AdministrativeArea;
    m_cache.Store(folder, std::move(snapshot), generation);
    ReturnMemoryAfterEvictions();
    // Nothing there ever has a status, so it needs no watch; one would also
    // take the place of the working copy's own.
    if (administrative) {
        return;
    }
    // What cannot be watched cannot be kept: the next request walks again.
    // Storing left the folder the most recently used, so its record is there.
    if (!Watch(folder, *m_cache.Find(folder))) {
        m_cache.Invalidate(folder);
    }
}

void StatusService::ReturnMemoryAfterEvictions() {
    // What evicted snapshots and the walks that made them leave free is
    // scattered over the heap and stays resident until handed back. Handing
    // it back costs a pass over the heap, so it waits for many items.
    if (m_cache.EvictedItems() - m_evictedWhenMemoryReturned >= kItemsEvictedBeforeReturningMemory) {
        m_evictedWhenMemoryReturned = m_cache.EvictedItems();
        platform::ReturnFreeMemory();
    }
}

bool StatusService::Watch(const std::string& folder, FolderRecord& record) {
    if (!record.folderWatched && !(record.folderWatched = m_watcher.WatchFolder(folder))) {
        return false;
    }
    if (!record.wcRootWatched && !record.place.wcRoot.empty()) {
        record.wcRootWatched = m_watcher.WatchWorkingCopy(record.place.wcRoot);
    }
    return record.place.wcRoot.empty() || record.wcRootWatched;
}

void StatusService::Release(const std::string& folder, const FolderRecord& record) {
    m_databaseChanged.erase(folder);
    if (record.folderWatched) {
        m_watcher.UnwatchFolder(folder);
    }
    if (record.wcRootWatched) {
        m_watcher.UnwatchWorkingCopy(record.place.wcRoot);
    }
}

void StatusService::Forget(const std::string& folder) {
    if (const FolderRecord* record = m_cache.Find(folder)) {
        Release(folder, *record);
        m_cache.Drop(folder);
    }
}

void StatusService::ForgetEverything() {
    for (const std::string& folder : m_cache.Folders()) {
        Release(folder, *m_cache.Find(folder));
    }
    m_cache.Clear();
    m_databaseChanged.clear();
}

void StatusService::WalkAgainForHosts(const std::string& wcRoot) {
    if (!m_options.touchChangedItems) {
        return;
    }
    for (const std::string& folder : m_cache.FoldersOf(wcRoot)) {
        if (m_asked.Concern(folder)) {
            FolderRecord& record = *m_cache.Find(folder);
            m_databaseChanged.insert_or_assign(folder, DatabaseChange{record.generation, std::nullopt});
            Order(folder, record);
        }
    }
}

void StatusService::ShowChangesToHosts(const std::string& folder, std::uint64_t generation,
                                       const FolderSnapshot& walk) {
    const auto pending = m_databaseChanged.find(folder);
    if (pending == m_databaseChanged.end()) {
        m_asked.Learn(folder, walk);
        return;
    }
    Touch(m_asked.Changed(folder, walk, AnswersForItself(folder)));
    FolderRecord* record = m_cache.Find(folder);
    if (generation >= pending->second.generation || record == nullptr) {
        m_databaseChanged.erase(pending);
        return;
    }
    // The database changed again while this walk read it.
    Order(folder, *record);
}

bool StatusService::AnswersForItself(const std::string& folder) const {
    const auto [parent, name] = SplitPath(folder);
    const FolderRecord* outside = m_cache.Find(parent);
    return !name.empty() && outside != nullptr && outside->snapshot &&
           outside->snapshot->kind == FolderSnapshot::Kind::NotWorkingCopy;
}

void StatusService::Touch(const std::vector<std::string>& paths) {
    if (paths.empty()) {
        return;
    }
    // Hosts empty what they keep of the working copy before they ask again.
    m_event.Signal();
    for (const std::string& path : paths) {
        // Where the system refuses (no write permission, no user attributes
        // there, a read-only mount), the host is left to its own refresh.
        if (const auto state = platform::TouchChangeTime(path)) {
            m_watcher.ExpectOwnTouch(*state);
        }
    }
}

void StatusService::ApplyChanges() {
    // Walked again once all that came is applied: a walk ordered at the
    // first of many writes would be out of date before it began.
    std::vector<std::string> databasesChanged;
    for (const Change& change : m_watcher.ReadChanges()) {
        switch (change.type) {
        case Change::Type::FolderChanged: {
            const FolderRecord* record = m_cache.Find(change.path);
            if (m_cache.Invalidate(change.path) && record->snapshot && !record->place.wcRoot.empty()) {
                m_coalescer.Note();
            }
            break;
        }
        case Change::Type::FolderGone: Forget(change.path); break;
        case Change::Type::WorkingCopyChanged:
            m_cache.InvalidateWorkingCopy(change.path);
            m_coalescer.Note();
            if (std::find(databasesChanged.begin(), databasesChanged.end(), change.path) == databasesChanged.end()) {
                databasesChanged.push_back(change.path);
            }
            break;
        case Change::Type::WorkingCopyGone:
            for (const std::string& folder : m_cache.FoldersOf(change.path)) {
                Forget(folder);
            }
            m_coalescer.Note();
            break;
        case Change::Type::EventsLost:
            // Watches may have died unseen; start over rather than trust them.
            ForgetEverything();
            m_coalescer.Note();
            break;
        }
    }
    for (const std::string& wcRoot : databasesChanged) {
        WalkAgainForHosts(wcRoot);
    }
}

std::optional<std::uint64_t> StatusService::OrderDueWalks() {
    const std::uint64_t now = GetTickCount64();
    std::optional<std::uint64_t> next;
    for (auto& [folder, pending] : m_databaseChanged) {
        if (!pending.retryAt) {
            continue;
        }
        if (*pending.retryAt > now) {
            next = std::min(next.value_or(*pending.retryAt), *pending.retryAt);
            continue;
        }
        pending.retryAt.reset();
        if (FolderRecord* record = m_cache.Find(folder)) {
            Order(folder, *record);
        }
    }
    return next;
}

std::optional<std::uint64_t> StatusService::FlushSignal() {
    if (m_coalescer.TakeDue()) {
        m_event.Signal();
    }
    return m_coalescer.NextDue();
}

}  // namespace tarnwick::statuscache
