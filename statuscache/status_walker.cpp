#include "statuscache/status_walker.h"

#include <initializer_list>

#include <svn_client.h>
#include <svn_config.h>
#include <svn_dirent_uri.h>
#include <svn_error.h>
#include <svn_hash.h>
#include <svn_pools.h>
#include <svn_wc.h>

#include "paths/svn_raii.h"
#include "platform/path_facts.h"
#include "platform/posix.h"
#include "status/level_walk.h"

namespace tarnwick::statuscache {

static_assert(kStatusNone == int{svn_wc_status_none} && kStatusUnversioned == int{svn_wc_status_unversioned} &&
              kStatusNormal == int{svn_wc_status_normal} && kStatusIgnored == int{svn_wc_status_ignored});

namespace {

// The first column of "svn status": a node that is modified or conflicted
// only through its properties shows its text status there.
std::uint8_t FirstColumn(const svn_client_status_t& status) {
    switch (status.node_status) {
    case svn_wc_status_conflicted:
        if (!status.versioned && status.conflicted) {
            return svn_wc_status_missing;  // an unversioned tree-conflict victim
        }
        return static_cast<std::uint8_t>(status.text_status);
    case svn_wc_status_modified: return static_cast<std::uint8_t>(status.text_status);
    default: return static_cast<std::uint8_t>(status.node_status);
    }
}

// An external is a working copy of its own, read by its own walks.
constexpr LevelWalkOptions kWalkOptions{svn_opt_revision_working, /*ignoreExternals*/ true, /*depthAsSticky*/ false};

struct WalkBaton {
    const char* folder;
    FolderSnapshot* snapshot;
    svn_wc_context_t* wc;
};

// A node scheduled for deletion, or replaced by a plain addition, has no
// revision of its own in a status record; "svn status -v" shows the revision
// of the node it removes, which in a mixed-revision working copy need not be
// its folder's. 0 when it cannot be read.
std::int32_t RemovedRevision(svn_wc_context_t* wc, const char* path, apr_pool_t* scratchPool) {
    svn_wc_revision_status_t* removed = nullptr;
    const SvnError error(
        svn_wc_revision_status2(&removed, wc, path, nullptr, FALSE, nullptr, nullptr, scratchPool, scratchPool));
    return !error && SVN_IS_VALID_REVNUM(removed->min_rev) ? static_cast<std::int32_t>(removed->min_rev) : 0;
}

std::int32_t WorkingRevision(const WalkBaton& walk, const char* path, const svn_client_status_t& status,
                             apr_pool_t* scratchPool) {
    if (SVN_IS_VALID_REVNUM(status.revision)) {
        return static_cast<std::int32_t>(status.revision);
    }
    if (status.versioned && !status.copied &&
        (status.node_status == svn_wc_status_deleted || status.node_status == svn_wc_status_replaced)) {
        return RemovedRevision(walk.wc, path, scratchPool);
    }
    return 0;
}

// FNV-1a over the texts, each with its terminator, so that moving a
// character from one text to the next changes the digest too.
std::uint32_t Digest(std::initializer_list<const char*> texts) {
    std::uint32_t digest = 2166136261u;
    for (const char* text : texts) {
        for (const char* c = text != nullptr ? text : "";; ++c) {
            digest = (digest ^ static_cast<unsigned char>(*c)) * 16777619u;
            if (*c == '\0') {
                break;
            }
        }
    }
    return digest;
}

svn_error_t* Collect(void* baton, const char* path, const svn_client_status_t* status, apr_pool_t* scratchPool) {
    auto& walk = *static_cast<WalkBaton*>(baton);
    const char* name = svn_dirent_is_child(walk.folder, path, scratchPool);
    WalkedItem item;
    item.status.textStatus = FirstColumn(*status);
    // "svn status" leaves the second column blank for an added node, even
    // one that already has properties.
    item.status.propStatus = static_cast<std::uint8_t>(
        status->node_status == svn_wc_status_added ? svn_wc_status_none : status->prop_status);
    item.status.revision = WorkingRevision(walk, path, *status, scratchPool);
    item.otherColumns = Digest(
        {status->changed_author, status->lock != nullptr ? status->lock->owner : nullptr, status->repos_relpath});
    walk.snapshot->items[name != nullptr ? name : ""] = item;
    return SVN_NO_ERROR;
}

}  // namespace

StatusWalker::StatusWalker(int busyTimeoutMs) {
    // The user's settings decide what counts as ignored, as for "svn status".
    const SvnError readError(svn_config_get_config(&m_config, nullptr, m_pool.get()));
    if (readError || m_config == nullptr) {
        m_config = apr_hash_make(m_pool.get());
    }
    auto* settings = static_cast<svn_config_t*>(svn_hash_gets(m_config, SVN_CONFIG_CATEGORY_CONFIG));
    if (settings == nullptr) {
        const SvnError createError(svn_config_create2(&settings, FALSE, FALSE, m_pool.get()));
        if (createError) {
            return;
        }
        svn_hash_sets(m_config, SVN_CONFIG_CATEGORY_CONFIG, settings);
    }
    svn_config_set_int64(settings, SVN_CONFIG_SECTION_WORKING_COPY, SVN_CONFIG_OPTION_SQLITE_BUSY_TIMEOUT,
                         busyTimeoutMs);
}

SvnError StatusWalker::Status(const std::string& folder, const std::string& target, bool immediates,
                              FolderSnapshot& snapshot, apr_pool_t* pool) {
    // A fresh client context each time: a context keeps its working-copy
    // databases open, and a working copy deleted and checked out again at the
    // same place must be read from its new database.
    svn_client_ctx_t* context = nullptr;
    if (svn_error_t* contextError = svn_client_create_context2(&context, m_config, pool)) {
        return SvnError(contextError);
    }
    WalkBaton baton{svn_dirent_canonicalize(folder.c_str(), pool), &snapshot, context->wc_ctx};
    const LevelWalk walk(context, kWalkOptions, Collect, &baton);
    const char* walked = svn_dirent_canonicalize(target.c_str(), pool);
    return SvnError(immediates ? walk.Level(walked, pool) : walk.Alone(walked, pool));
}

std::optional<ItemStatus> StatusWalker::ReadItem(const FolderPlace& place, const std::string& name) {
    platform::ScopedUtf8Locale utf8;
    const std::string& folder = place.real;
    const std::string path = ChildPath(folder, name);
    // The root of another working copy (one checked out inside this one, or
    // an external) reads as versioned by itself, while its folder's walk
    // sees it from outside; only that walk can tell.
    if (name.empty() || InAdministrativeArea(path) || IsWcRoot(path)) {
        return std::nullopt;
    }
    const AprPool pool(m_pool.get());
    FolderSnapshot read;
    if (Status(folder, path, false, read, pool.get())) {
        return std::nullopt;
    }
    const auto found = read.items.find(name);
    return found == read.items.end() ? std::nullopt : std::optional<ItemStatus>(found->second.status);
}

FolderSnapshot StatusWalker::Walk(const FolderPlace& place) {
    platform::ScopedUtf8Locale utf8;
    const std::string& folder = place.real;
    FolderSnapshot snapshot;
    if (InAdministrativeArea(folder)) {
        snapshot.kind = FolderSnapshot::Kind::AdministrativeArea;
        return snapshot;
    }
    const AprPool pool(m_pool.get());
    const SvnError walkError = Status(folder, folder, true, snapshot, pool.get());
    if (!walkError) {
        snapshot.kind = FolderSnapshot::Kind::Versioned;
    } else if (walkError.Has(SVN_ERR_WC_PATH_NOT_FOUND) && platform::IsFolder(folder) && !place.wcRoot.empty()) {
        // Only a folder that is there lies inside an unversioned one. One that
        // is gone holds nothing to show; taken as inside, an item many levels
        // below it would be looked up through the walks of every gone level.
        snapshot.kind = FolderSnapshot::Kind::InsideUnversioned;
        snapshot.items.clear();
    } else if (walkError.Has(SVN_ERR_WC_NOT_WORKING_COPY) || walkError.Has(SVN_ERR_WC_PATH_NOT_FOUND)) {
        snapshot.kind = FolderSnapshot::Kind::NotWorkingCopy;
        snapshot.items.clear();
    } else if (walkError.Has(SVN_ERR_SQLITE_BUSY)) {
        snapshot.kind = FolderSnapshot::Kind::Busy;
        snapshot.items.clear();
    } else {
        snapshot.error = walkError.Message();
        snapshot.items.clear();
    }
    return snapshot;
}

}  // namespace tarnwick::statuscache
