// Filling the folder status cache from one walk of the Subversion library.
#include "status/folder_status.h"

#include <svn_client.h>
#include <svn_config.h>
#include <svn_hash.h>

#include <algorithm>

#include "paths/encoding.h"
#include "platform/posix.h"
#include "platform/windows.h"
#include "settings/debug_trace.h"
#include "settings/shell_cache.h"
#include "settings/working_copy_query.h"
#include "status/level_walk.h"

namespace tarnwick {

CWorkingCopyPath g_walkedFolder;

namespace {

constexpr LevelWalkOptions kWalkOptions{svn_opt_revision_unspecified, /*ignoreExternals*/ false,
                                        /*depthAsSticky*/ true};

// The library converts file names through the locale's character set, and a
// host that never set a locale would make every folder holding a non-ASCII
// name fail; the walk therefore runs with UTF-8 on this thread alone.
svn_error_t* WalkStatus(const char* root, bool level, svn_client_status_func_t callback, void* baton,
                        svn_client_ctx_t* context, apr_pool_t* walkPool) {
    platform::ScopedUtf8Locale utf8;
    const LevelWalk walk(context, kWalkOptions, callback, baton);
    return level ? walk.Level(root, walkPool) : walk.Alone(root, walkPool);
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

}  // namespace

// Nobody else may hold "TortoiseProc.exe" while BlockStatus asks us to wait;
// the mutex is only probed for existence, never kept.
bool SVNFolderStatus::WalksHeldBack() const {
    if (GetShellCache().ReadBlockStatus() == 0) {
        return false;
    }
    platform::OwnedHandle probe(nullptr);
    probe.Reset(CreateMutexW(nullptr, FALSE, u"TortoiseProc.exe"));
    return probe.Valid() && GetLastError() == ERROR_ALREADY_EXISTS;
}

const FolderStatusEntry& SVNFolderStatus::BuildCache(CWorkingCopyPath& path, bool isFolder, bool folderItself) {
    if (WalksHeldBack()) {
        return m_noStatusEntry;
    }
    StartWalk();
    const WalkOutcome outcome = Walk(path, isFolder, folderItself);
    return TakeOver(path, outcome);
}

// A change signalled before a walk starts is one the walk reads, so the
// signal is spent here; one that arrives while the library walks stays for
// the next lookup. Returns how many signals lookups had acted on.
std::uint64_t SVNFolderStatus::StartWalk() {
    if (Signalled()) {
        ResetCache();
    }
    return m_signalsActedOn;
}

// Fills m_walking only: the cache keeps answering from its own result.
SVNFolderStatus::WalkOutcome SVNFolderStatus::Walk(CWorkingCopyPath& path, bool isFolder, bool folderItself) {
    AprPool walkPool(m_rootPool.get());
    m_walking->Clear();
    svn_client_ctx_t* context = nullptr;
    svn_error_clear(
        svn_client_create_context2(&context, WalkSettings(m_walkBusyTimeoutMs, walkPool.get()), walkPool.get()));
    GetDebugTrace().TraceW(u"SVNFolderStatus::BuildCache: building cache for %s\n", path.WindowsForm());
    if (context == nullptr) {
        return WalkOutcome::NotWalked;
    }
    if (isFolder && folderItself) {
        WalkFolderItself(path, context, walkPool.get());
        return WalkOutcome::FolderWalked;
    }
    return WalkItems(path, context, walkPool.get());
}

void SVNFolderStatus::WalkFolderItself(CWorkingCopyPath& path, svn_client_ctx_t* context, apr_pool_t* walkPool) {
    g_walkedFolder = path.FolderOrSelf();
    const char* root = g_walkedFolder.SubversionForm(walkPool);
    if (*root != '\0') {
        // Whatever the outcome, the folder gets an entry: an empty one when
        // the walk failed or never met the folder.
        svn_error_clear(
            WalkStatus(root, /*level*/ false, WalkResult::CaptureFolderStatus, m_walking.get(), context, walkPool));
    }
    m_walking->KeepFolderSelf(path.WindowsFormText());
}

SVNFolderStatus::WalkOutcome SVNFolderStatus::WalkItems(CWorkingCopyPath& path, svn_client_ctx_t* context,
                                                        apr_pool_t* walkPool) {
    CWorkingCopyPath folder = path.FolderOrSelf();
    const char* root = folder.SubversionForm(walkPool);
    if (*root == '\0') {
        return WalkOutcome::NotWalked;
    }
    m_walking->WalkingFolder(folder.WindowsFormText());
    const SvnError failed(
        WalkStatus(root, /*level*/ true, WalkResult::CollectItemStatus, m_walking.get(), context, walkPool));
    return failed ? WalkOutcome::Failed : WalkOutcome::Walked;
}

// The walk's result becomes the cache, whatever the outcome; the previous
// result is kept only as the next walk's storage.
const FolderStatusEntry& SVNFolderStatus::TakeOver(CWorkingCopyPath& path, WalkOutcome outcome) {
    ForgetEntries();
    std::swap(m_cached, m_walking);
    switch (outcome) {
    case WalkOutcome::NotWalked: return m_noStatusEntry;
    case WalkOutcome::Failed: {
        // What was stored before the error stays, but ages from the last
        // complete walk.
        CWorkingCopyPath folder = path.FolderOrSelf();
        RememberFailedWalk(folder);
        return m_noStatusEntry;
    }
    case WalkOutcome::FolderWalked: m_builtAt = GetTickCount64(); return m_cached->FolderSelf();
    case WalkOutcome::Walked: break;
    }
    m_builtAt = GetTickCount64();
    const std::u16string& key = path.WindowsFormText();
    const FolderStatusEntry* found = m_cached->Find(key);
    if (found == nullptr && key.size() == 3) {
        // A drive root ("G:\") is reported without its backslash.
        found = m_cached->Find(key.substr(0, 2));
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
        m_cached->DropEntries();
    }
}

}  // namespace tarnwick
