// Filling the folder status cache from one walk of the Subversion library.
#include "status/folder_status.h"

#include <svn_client.h>
#include <svn_config.h>
#include <svn_hash.h>
#include <svn_opt.h>

#include <algorithm>

#include "paths/encoding.h"
#include "platform/posix.h"
#include "platform/windows.h"
#include "settings/debug_trace.h"
#include "settings/shell_cache.h"
#include "settings/working_copy_query.h"

namespace tarnwick {

CWorkingCopyPath g_walkedFolder;

namespace {

constexpr std::int32_t kLowestKnownStatus = svn_wc_status_unversioned;
constexpr std::int32_t kHighestKnownStatus = svn_wc_status_incomplete;

// One status walk of the working copy only: no repository, no
// authentication. The library converts file names through the locale's
// character set, and a host that never set a locale would make every folder
// holding a non-ASCII name fail; the walk therefore runs with UTF-8 on this
// thread alone.
svn_error_t* WalkStatus(const char* root, svn_depth_t depth, svn_client_status_func_t callback, void* baton,
                        svn_client_ctx_t* context, apr_pool_t* walkPool) {
    platform::ScopedUtf8Locale utf8;
    svn_revnum_t resultRevision = SVN_INVALID_REVNUM;
    svn_opt_revision_t revision{};
    revision.kind = svn_opt_revision_unspecified;
    return svn_client_status6(&resultRevision, context, root, &revision, depth,
                              /*get_all*/ TRUE, /*check_out_of_date*/ FALSE, /*check_working_copy*/ TRUE,
                              /*no_ignore*/ TRUE, /*ignore_externals*/ FALSE, /*depth_as_sticky*/ TRUE,
                              /*changelists*/ nullptr, callback, baton, walkPool);
}

// Only the wait for a busy working copy is set: the walk reads no settings
// file, so it sees every working copy alike whoever runs the host.
apr_hash_t* WalkSettings(int busyTimeoutMs, apr_pool_t* walkPool) {
    apr_hash_t* settings = apr_hash_make(walkPool);
    if (svn_config_t* config = WorkingCopySettings(busyTimeoutMs, walkPool)) {
        svn_hash_sets(settings, SVN_CONFIG_CATEGORY_CONFIG, config);
    }
    return settings;
}

std::u16string KeyOfReportedPath(const char* reportedPath) {
    if (reportedPath == nullptr) {
        return u" ";
    }
    std::u16string key = Utf8ToUtf16(reportedPath);
    std::replace(key.begin(), key.end(), u'/', u'\\');
    return key;
}

}  // namespace

// Nobody else may hold "TortoiseProc.exe" while BlockStatus asks us to wait;
// the mutex is only probed for existence, never kept.
bool SVNFolderStatus::WalksHeldBack() const {
    if (GetShellCache().ReadBlockStatus() == 0) {
        return false;
    }
    OwnedHandle probe(nullptr);
    probe.Reset(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
    return probe.Valid() && GetLastError() == ERROR_ALREADY_EXISTS;
}

FolderStatusEntry& SVNFolderStatus::BuildCache(CWorkingCopyPath& path, bool isFolder, bool folderItself) {
    if (WalksHeldBack()) {
        return m_noStatusEntry;
    }
    AprPool walkPool(m_rootPool.get());
    ResetCache();
    svn_client_ctx_t* context = nullptr;
    svn_error_clear(svn_client_create_context2(&context, WalkSettings(m_walkBusyTimeoutMs, walkPool.get()), walkPool.get()));
    m_authorPool.Clear();
    m_urlPool.Clear();
    m_ownerPool.Clear();
    GetDebugTrace().TraceW(u"SVNFolderStatus::BuildCache: building cache for %s\n", path.WindowsForm());
    if (context == nullptr) {
        return m_noStatusEntry;
    }
    if (isFolder && folderItself) {
        return WalkFolderItself(path, context, walkPool.get());
    }
    return WalkItems(path, context, walkPool.get());
}

FolderStatusEntry& SVNFolderStatus::WalkFolderItself(CWorkingCopyPath& path, svn_client_ctx_t* context,
                                                     apr_pool_t* walkPool) {
    m_folderSelfEntry = EmptyEntry();
    g_walkedFolder = path.FolderOrSelf();
    const char* root = g_walkedFolder.SubversionForm(walkPool);
    if (*root != '\0') {
        // Whatever the outcome, the folder gets an entry: an empty one when
        // the walk failed or never met the folder.
        svn_error_clear(WalkStatus(root, svn_depth_empty, CaptureFolderStatus, this, context, walkPool));
    }
    m_items.insert_or_assign(path.WindowsFormText(), m_folderSelfEntry);
    m_builtAt = GetTickCount64();
    return m_folderSelfEntry;
}

FolderStatusEntry& SVNFolderStatus::WalkItems(CWorkingCopyPath& path, svn_client_ctx_t* context,
                                              apr_pool_t* walkPool) {
    CWorkingCopyPath folder = path.FolderOrSelf();
    const char* root = folder.SubversionForm(walkPool);
    if (*root == '\0') {
        return m_noStatusEntry;
    }
    if (const SvnError failed(WalkStatus(root, svn_depth_immediates, CollectItemStatus, this, context, walkPool));
        failed) {
        // What was stored before the error stays, but ages from the last
        // complete walk.
        RememberFailedWalk(folder);
        return m_noStatusEntry;
    }
    m_builtAt = GetTickCount64();
    const std::u16string& key = path.WindowsFormText();
    FolderStatusEntry* found = FindItem(key);
    if (found == nullptr && key.size() == 3) {
        // A drive root ("G:\") is reported without its backslash.
        found = FindItem(key.substr(0, 2));
    }
    if (found == nullptr) {
        return m_noStatusEntry;
    }
    m_lastPath = path;
    m_lastEntry = found;
    return *found;
}

void SVNFolderStatus::RememberFailedWalk(CWorkingCopyPath& folder) {
    m_failedWalkFolder = folder.WindowsFormText();
    m_failedWalkAt = GetTickCount64();
    // Entries already past their lifetime would be dropped by the next
    // lookup, and the remembered failure with them.
    if (m_failedWalkAt >= m_builtAt && m_failedWalkAt - m_builtAt > CacheLifetime()) {
        m_items.clear();
    }
}

void SVNFolderStatus::FillTexts(FolderStatusEntry& entry, const svn_client_status_t& record) {
    entry.author = m_authorPool.Intern(record.changed_author);
    entry.shortUrl = m_urlPool.Intern(record.repos_relpath);
    entry.lockOwner = m_ownerPool.Intern(record.lock != nullptr ? record.lock->owner : nullptr);
}

// The callbacks run inside the C library, which no exception may cross; an
// item that cannot be stored is simply left out.
svn_error_t* SVNFolderStatus::CollectItemStatus(void* baton, const char* reportedPath,
                                                const svn_client_status_t* statusRecord, apr_pool_t*) try {
    auto& self = *static_cast<SVNFolderStatus*>(baton);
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

svn_error_t* SVNFolderStatus::CaptureFolderStatus(void* baton, const char* reportedPath,
                                                  const svn_client_status_t* statusRecord, apr_pool_t*) try {
    if (baton == nullptr) {
        return SVN_NO_ERROR;
    }
    auto& self = *static_cast<SVNFolderStatus*>(baton);
    CWorkingCopyPath reported(Utf8ToUtf16(reportedPath != nullptr ? reportedPath : ""));
    if (g_walkedFolder.SamePathAs(reported) && statusRecord != nullptr) {
        self.FillTexts(self.m_folderSelfEntry, *statusRecord);
        self.m_folderSelfEntry.status = statusRecord->node_status;
    }
    return SVN_NO_ERROR;
} catch (...) {
    return SVN_NO_ERROR;
}

}  // namespace tarnwick
