#include "status/level_walk.h"

#include <apr_file_info.h>
#include <svn_dirent_uri.h>
#include <svn_hash.h>
#include <svn_io.h>
#include <svn_path.h>
#include <svn_pools.h>
#include <svn_props.h>
#include <svn_wc.h>

#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "paths/svn_raii.h"

namespace tarnwick {
namespace {

// A folder's names as the library would read them.
struct FolderNames {
    std::set<std::string> readable;  // UTF-8, without the administrative area
    struct Unreadable {
        std::string bytes;
        svn_node_kind_t kind;
    };
    std::vector<Unreadable> unreadable;
};

svn_node_kind_t KindOf(apr_filetype_e type) {
    switch (type) {
    case APR_DIR: return svn_node_dir;
    case APR_REG: return svn_node_file;
    case APR_LNK: return svn_node_symlink;
    default: return svn_node_unknown;
    }
}

// The names of `folder` through the same calls and the same conversion as the
// library's own walk, each one judged alone. Nothing when the folder cannot
// be listed at all.
std::optional<FolderNames> ReadNames(const char* folder, apr_pool_t* pool) {
    apr_dir_t* dir = nullptr;
    if (const SvnError openError(svn_io_dir_open(&dir, folder, pool)); openError) {
        return std::nullopt;
    }
    FolderNames names;
    const AprPool namePool(pool);
    for (;;) {
        svn_pool_clear(namePool.get());
        apr_finfo_t info{};
        const apr_status_t status = apr_dir_read(&info, APR_FINFO_NAME | APR_FINFO_TYPE, dir);
        if (status != APR_SUCCESS && !(APR_STATUS_IS_INCOMPLETE(status) && info.name != nullptr)) {
            break;
        }
        const std::string_view name(info.name);
        if (name == "." || name == ".." || svn_wc_is_adm_dir(info.name, namePool.get())) {
            continue;
        }
        const char* utf8 = nullptr;
        if (const SvnError unreadable(svn_path_cstring_to_utf8(&utf8, info.name, namePool.get())); unreadable) {
            names.unreadable.push_back({std::string(name), KindOf(info.filetype)});
        } else {
            names.readable.insert(utf8);
        }
    }
    svn_error_clear(svn_io_dir_close(dir));
    return names;
}

bool HoldsUnreadableName(const char* folder, apr_pool_t* pool) {
    const auto names = ReadNames(folder, pool);
    return names && !names->unreadable.empty();
}

// Whether `error` is the library failing on a name it cannot read.
bool FailedOnAName(svn_error_t* error, const char* folder, apr_pool_t* pool) {
    return error != nullptr && svn_error_find_cause(error, APR_EINVAL) != nullptr && HoldsUnreadableName(folder, pool);
}

// The names the working copy's database has under `folder`, those no longer
// on disk among them.
svn_error_t* AddVersionedNames(svn_client_ctx_t* context, const char* folder, std::set<std::string>& names,
                               apr_pool_t* pool) {
    const auto receive = [](void* baton, const char* path, const svn_client_info2_t*, apr_pool_t*) -> svn_error_t* {
        try {
            auto& [folder, names] = *static_cast<std::pair<const char*, std::set<std::string>*>*>(baton);
            if (const char* name = svn_dirent_is_child(folder, path, nullptr); name != nullptr) {
                names->insert(name);
            }
        } catch (...) {
            // A name that cannot be kept is read from disk, if it is there.
        }
        return SVN_NO_ERROR;
    };
    std::pair<const char*, std::set<std::string>*> baton{folder, &names};
    svn_opt_revision_t unspecified{};
    unspecified.kind = svn_opt_revision_unspecified;
    return svn_client_info4(folder, &unspecified, &unspecified, svn_depth_immediates, /*fetch_excluded*/ FALSE,
                            /*fetch_actual_only*/ TRUE, /*include_externals*/ FALSE, /*changelists*/ nullptr, receive,
                            &baton, context, pool);
}

// What a walk reports for a name Subversion cannot store.
svn_client_status_t UnversionedRecord(const char* path, svn_node_kind_t kind) {
    svn_client_status_t record{};
    record.kind = kind;
    record.local_abspath = path;
    record.versioned = FALSE;
    record.node_status = svn_wc_status_unversioned;
    record.text_status = svn_wc_status_none;
    record.prop_status = svn_wc_status_none;
    record.revision = SVN_INVALID_REVNUM;
    record.changed_rev = SVN_INVALID_REVNUM;
    record.depth = svn_depth_unknown;
    record.ood_kind = svn_node_none;
    record.repos_node_status = svn_wc_status_none;
    record.repos_text_status = svn_wc_status_none;
    record.repos_prop_status = svn_wc_status_none;
    record.ood_changed_rev = SVN_INVALID_REVNUM;
    return record;
}

// Whether `path` is an external that `folder` or a folder above it in its
// working copy defines, as checked out.
bool IsExternal(svn_client_ctx_t* context, const char* folder, const char* path, apr_pool_t* pool) {
    const char* root = nullptr;
    if (const SvnError noRoot(svn_client_get_wc_root(&root, folder, context, pool, pool)); noRoot) {
        return false;
    }
    for (const char* defining = folder;; defining = svn_dirent_dirname(defining, pool)) {
        apr_hash_t* properties = nullptr;
        const SvnError unread(svn_wc_get_pristine_props(&properties, context->wc_ctx, defining, pool, pool));
        const auto* description = !unread && properties != nullptr
                                      ? static_cast<const svn_string_t*>(svn_hash_gets(properties, SVN_PROP_EXTERNALS))
                                      : nullptr;
        apr_array_header_t* externals = nullptr;
        if (description != nullptr &&
            !SvnError(svn_wc_parse_externals_description3(&externals, defining, description->data, FALSE, pool))) {
            for (int i = 0; i < externals->nelts; ++i) {
                const auto* external = APR_ARRAY_IDX(externals, i, const svn_wc_external_item2_t*);
                if (std::strcmp(svn_dirent_join(defining, external->target_dir, pool), path) == 0) {
                    return true;
                }
            }
        }
        if (std::strcmp(defining, root) == 0 || svn_dirent_is_root(defining, std::strlen(defining))) {
            return false;
        }
    }
}

// The record the folder's walk has for `name` when it is the root of another
// working copy (one checked out inside, or an external): read alone it would
// answer for itself, while its folder's working copy sees it from outside.
// Nothing when `name` is not such a root.
std::optional<svn_client_status_t> OtherWorkingCopyRecord(svn_client_ctx_t* context, const char* folder,
                                                          const char* name, const char* path, apr_pool_t* pool) {
    const char* root = nullptr;
    if (const SvnError noRoot(svn_client_get_wc_root(&root, path, context, pool, pool));
        noRoot || std::strcmp(root, path) != 0) {
        return std::nullopt;
    }
    svn_client_status_t record = UnversionedRecord(path, svn_node_dir);
    apr_array_header_t* ignores = nullptr;
    if (IsExternal(context, folder, path, pool)) {
        record.node_status = svn_wc_status_external;
    } else if (!SvnError(svn_wc_get_ignores2(&ignores, context->wc_ctx, folder, context->config, pool, pool)) &&
               svn_wc_match_ignore_list(name, ignores, pool)) {
        record.node_status = svn_wc_status_ignored;
    }
    return record;
}

// The client's record of a node as its walk makes it from the working-copy
// layer's: the same facts, and a text or property conflict whose marker is
// still there shown as a conflict of the node.
svn_error_t* ClientRecord(svn_client_status_t& record, const svn_wc_status3_t& node, const char* path,
                          svn_wc_context_t* wc, apr_pool_t* pool) {
    record = UnversionedRecord(path, node.kind);
    record.filesize = node.filesize;
    record.versioned = node.versioned;
    record.conflicted = node.conflicted;
    record.node_status = node.node_status;
    record.text_status = node.text_status;
    record.prop_status = node.prop_status;
    record.wc_is_locked = node.kind == svn_node_dir && node.locked;
    record.copied = node.copied;
    record.repos_root_url = node.repos_root_url;
    record.repos_uuid = node.repos_uuid;
    record.repos_relpath = node.repos_relpath;
    record.revision = node.revision;
    record.changed_rev = node.changed_rev;
    record.changed_date = node.changed_date;
    record.changed_author = node.changed_author;
    record.switched = node.file_external ? FALSE : node.switched;
    record.file_external = node.file_external;
    record.lock = node.lock;
    record.changelist = node.changelist;
    record.depth = node.depth;
    record.backwards_compatibility_baton = &node;
    record.moved_from_abspath = node.moved_from_abspath;
    record.moved_to_abspath = node.moved_to_abspath;
    if (node.versioned && node.conflicted) {
        svn_boolean_t text = FALSE;
        svn_boolean_t properties = FALSE;
        svn_boolean_t tree = FALSE;
        SVN_ERR(svn_wc_conflicted_p3(&text, &properties, &tree, wc, path, pool));
        if (text) {
            record.text_status = svn_wc_status_conflicted;
        }
        if (properties) {
            record.prop_status = svn_wc_status_conflicted;
        }
        if (text || properties) {
            record.node_status = svn_wc_status_conflicted;
        }
    }
    return SVN_NO_ERROR;
}

}  // namespace

LevelWalk::LevelWalk(svn_client_ctx_t* context, const LevelWalkOptions& options, svn_client_status_func_t report,
                     void* baton)
    : m_context(context), m_options(options), m_report(report), m_baton(baton) {}

svn_error_t* LevelWalk::Status(const char* target, svn_depth_t depth, apr_pool_t* pool) const {
    svn_revnum_t resultRevision = SVN_INVALID_REVNUM;
    svn_opt_revision_t revision{};
    revision.kind = m_options.revision;
    return svn_client_status6(&resultRevision, m_context, target, &revision, depth,
                              /*get_all*/ TRUE, /*check_out_of_date*/ FALSE, /*check_working_copy*/ TRUE,
                              /*no_ignore*/ TRUE, m_options.ignoreExternals, m_options.depthAsSticky,
                              /*changelists*/ nullptr, m_report, m_baton, pool);
}

svn_error_t* LevelWalk::Level(const char* folder, apr_pool_t* pool) const {
    svn_error_t* walked = Status(folder, svn_depth_immediates, pool);
    if (!FailedOnAName(walked, folder, pool)) {
        return walked;
    }
    svn_error_clear(walked);
    return ReportOneByOne(folder, pool);
}

svn_error_t* LevelWalk::Alone(const char* target, apr_pool_t* pool) const {
    svn_error_t* walked = Status(target, svn_depth_empty, pool);
    if (!FailedOnAName(walked, target, pool)) {
        return walked;
    }
    svn_error_clear(walked);
    return ReportNode(target, pool);
}

// The folder's own node: unlike the walk, reading it does not list the
// folder.
svn_error_t* LevelWalk::ReportNode(const char* target, apr_pool_t* pool) const {
    svn_wc_status3_t* node = nullptr;
    SVN_ERR(svn_wc_status3(&node, m_context->wc_ctx, target, pool, pool));
    svn_client_status_t record{};
    SVN_ERR(ClientRecord(record, *node, target, m_context->wc_ctx, pool));
    return m_report(m_baton, target, &record, pool);
}

// Bounded by the folder's size: one read of the working copy per item, as
// the walk itself makes, only for a folder the walk could not read.
svn_error_t* LevelWalk::ReportOneByOne(const char* folder, apr_pool_t* pool) const {
    SVN_ERR(ReportNode(folder, pool));
    const auto names = ReadNames(folder, pool);
    if (!names) {
        return SVN_NO_ERROR;
    }
    // Without the database's names, those on disk are still worth reporting.
    std::set<std::string> versioned;
    svn_error_clear(AddVersionedNames(m_context, folder, versioned, pool));
    std::set<std::string> children = names->readable;
    children.insert(versioned.begin(), versioned.end());
    const AprPool itemPool(pool);
    for (const auto& unreadable : names->unreadable) {
        svn_pool_clear(itemPool.get());
        const char* path = svn_dirent_join(folder, unreadable.bytes.c_str(), itemPool.get());
        svn_client_status_t record = UnversionedRecord(path, unreadable.kind);
        SVN_ERR(m_report(m_baton, path, &record, itemPool.get()));
    }
    for (const std::string& name : children) {
        svn_pool_clear(itemPool.get());
        const char* path = svn_dirent_join(folder, name.c_str(), itemPool.get());
        if (!versioned.contains(name)) {
            if (auto record = OtherWorkingCopyRecord(m_context, folder, name.c_str(), path, itemPool.get())) {
                SVN_ERR(m_report(m_baton, path, &*record, itemPool.get()));
                continue;
            }
        }
        // An item that cannot be read is left out, as the walk leaves out
        // what it does not know.
        svn_error_clear(Alone(path, itemPool.get()));
    }
    return SVN_NO_ERROR;
}

}  // namespace tarnwick
