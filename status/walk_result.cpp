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
    m_items.clear();
    m_authorPool.Clear();
    m_urlPool.Clear();
    m_ownerPool.Clear();
    m_folderSelf = EmptyEntry();
}

FolderStatusEntry* WalkResult::Find(const std::u16string& key) {
    const auto found = m_items.find(key);
    return found == m_items.end() ? nullptr : &found->second;
}

std::uint64_t WalkResult::Lifetime() const {
    const std::uint64_t steps = m_items.size() / kEntriesPerLifetimeStep;
    return (steps == 0 ? 1 : steps) * kLifetimeStepMs;
}

void WalkResult::KeepFolderSelf(const std::u16string& key) {
    m_items.clear();
    m_items.insert_or_assign(key, m_folderSelf);
}

FolderStatusEntry WalkResult::EmptyEntry() const {
    return {svn_wc_status_none, m_authorPool.EmptyText(), m_urlPool.EmptyText(), m_ownerPool.EmptyText()};
}

void WalkResult::FillTexts(FolderStatusEntry& entry, const svn_client_status_t& record) {
    entry.author = m_authorPool.Intern(record.changed_author);
    entry.shortUrl = m_urlPool.Intern(record.repos_relpath);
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
    self.m_items.insert_or_assign(KeyOfReportedPath(reportedPath), entry);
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
    if (g_walkedFolder.SamePathAs(reported) && statusRecord != nullptr) {
        self.FillTexts(self.m_folderSelf, *statusRecord);
        self.m_folderSelf.status = statusRecord->node_status;
    }
    return SVN_NO_ERROR;
} catch (...) {
    return SVN_NO_ERROR;
}

}  // namespace tarnwick
