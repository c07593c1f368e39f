/*
 * Collects what a status walk reports through C callbacks into entries whose texts live in three
 * pools. CollectItemStatus stores an entry per report, while CaptureFolderStatus only fills
 * m_folderSelf, which KeepFolderSelf can store afterwards. Store and Find both split keys through
 * NameInFolder, so WalkingFolder belongs before the first report: with another folder set later,
 * entries in m_named would answer for equally named items of that folder. Entries hold bare
 * pointers into the pools, so Clear drops both together.
 */
#include "status/walk_result.h"

#include <svn_client.h>

#include "platform/posix.h"

namespace tarnwick {

namespace {

constexpr std::size_t kEntriesPerLifetimeStep = 200;
constexpr std::uint64_t kLifetimeStepMs = 2000;
constexpr std::int32_t kLowestKnownStatus = svn_wc_status_unversioned;
constexpr std::int32_t kHighestKnownStatus = svn_wc_status_incomplete;

// The library reports the system's own names; a backslash in one is part of
// a name, not a separator.
std::u16string KeyOfReportedPath(const char* reportedPath) {
    if (reportedPath == nullptr) {
        return u" ";
    }
    return platform::WindowsFormFromPosix(reportedPath);
}

}  // namespace

// The pools exist only now, so their empty texts can be taken.
WalkResult::WalkResult() : m_folderSelf(EmptyEntry()) {}

void WalkResult::Clear() {
    DropEntries();
    m_folder.clear();
    m_authorPool.Clear();
    m_urlPool.Clear();
    m_ownerPool.Clear();
    // The old entry may point at texts just freed; the pools' empty texts outlive their Clear.
    m_folderSelf = EmptyEntry();
}

void WalkResult::DropEntries() {
    m_named.clear();
    m_items.clear();
}

void WalkResult::WalkingFolder(const std::u16string& folder) {
    m_folder = folder;
    if (!m_folder.empty() && m_folder.back() != u'\\') {
        m_folder += u'\\';
    }
}

// The name of `key` within m_folder, when it is an item there.
std::optional<std::u16string_view> WalkResult::NameInFolder(std::u16string_view key) const {
    // With m_folder C:\wc\, the key C:\wc\a.txt gives a.txt, while C:\wc\sub\b.txt still has a
    // backslash in its rest and gives nothing. The trailing backslash keeps C:\wc2\a.txt from
    // matching.
    if (m_folder.empty() || key.size() <= m_folder.size() || !key.starts_with(m_folder)) {
        return std::nullopt;
    }
    const std::u16string_view name = key.substr(m_folder.size());
    return name.find(u'\\') == std::u16string_view::npos ? std::optional(name) : std::nullopt;
}

void WalkResult::Store(const std::u16string& key, const FolderStatusEntry& entry) {
    if (const auto name = NameInFolder(key)) {
        m_named.insert_or_assign(std::u16string(*name), entry);
    } else {
        m_items.insert_or_assign(key, entry);
    }
}

FolderStatusEntry* WalkResult::Find(const std::u16string& key) {
    const auto name = NameInFolder(key);
    auto& items = name ? m_named : m_items;
    const auto found = items.find(name ? *name : std::u16string_view(key));
    return found == items.end() ? nullptr : &found->second;
}

std::uint64_t WalkResult::Lifetime() const {
    // Whole steps only: 199 entries give 0 steps, raised to 1 and so 2000 ms; 450 give 2 steps,
    // 4000 ms.
    const std::uint64_t steps = (m_named.size() + m_items.size()) / kEntriesPerLifetimeStep;
    return (steps == 0 ? 1 : steps) * kLifetimeStepMs;
}

void WalkResult::KeepFolderSelf(const std::u16string& key) {
    // Not Clear, which would free the texts m_folderSelf points at and empty it before it is
    // stored.
    DropEntries();
    Store(key, m_folderSelf);
}

FolderStatusEntry WalkResult::EmptyEntry() const {
    return {svn_wc_status_none, m_authorPool.EmptyText(), m_urlPool.EmptyText(), m_ownerPool.EmptyText()};
}

void WalkResult::FillTexts(FolderStatusEntry& entry, const svn_client_status_t& record) {
    entry.author = m_authorPool.Intern(record.changed_author);
    entry.shortUrl = m_urlPool.Intern(record.repos_relpath);
    // Without a lock the null goes to Intern, which turns it into the empty text, so lockOwner is
    // never null.
    entry.lockOwner = m_ownerPool.Intern(record.lock != nullptr ? record.lock->owner : nullptr);
}

// The callbacks run inside the C library, which no exception may cross; an
// item that cannot be stored is simply left out.
svn_error_t* WalkResult::CollectItemStatus(void* baton, const char* reportedPath,
                                           const svn_client_status_t* statusRecord, apr_pool_t*) try {
    auto& self = *static_cast<WalkResult*>(baton);
    FolderStatusEntry entry = self.EmptyEntry();
    if (statusRecord != nullptr) {
        self.FillTexts(entry, *statusRecord);
        const std::int32_t status = statusRecord->node_status;
        entry.status = status >= kLowestKnownStatus && status <= kHighestKnownStatus ? status : svn_wc_status_none;
    }
    self.Store(KeyOfReportedPath(reportedPath), entry);
    return SVN_NO_ERROR;
} catch (...) {
    return SVN_NO_ERROR;
}

svn_error_t* WalkResult::CaptureFolderStatus(void* baton, const char* reportedPath,
                                             const svn_client_status_t* statusRecord, apr_pool_t*) try {
    if (baton == nullptr) {
        return SVN_NO_ERROR;
    }
    auto& self = *static_cast<WalkResult*>(baton);
    CWorkingCopyPath reported(KeyOfReportedPath(reportedPath != nullptr ? reportedPath : ""));
    // g_walkedFolder has to be set before the walk starts, since reports for other paths are
    // ignored here.
    if (g_walkedFolder.SamePathAs(reported) && statusRecord != nullptr) {
        self.FillTexts(self.m_folderSelf, *statusRecord);
        self.m_folderSelf.status = statusRecord->node_status;
    }
    return SVN_NO_ERROR;
} catch (...) {
    return SVN_NO_ERROR;
}

}  // namespace tarnwick
