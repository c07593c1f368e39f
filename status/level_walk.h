// The Subversion library's status walk of one folder level, or of one item
// alone, kept going where the library gives up: a folder that holds a name
// Subversion cannot read (bytes that are not UTF-8, as in archives made on
// other systems) fails its whole walk, and so would blank every item of it.
// The plugin's folder cache and the status cache program both walk through
// here, so both answer such a folder alike.
#pragma once

#include <svn_client.h>

namespace tarnwick {

// The choices of the library's walk that differ between its callers; the
// others are fixed: every item (unversioned and ignored ones too), the
// working copy only, never a repository.
struct LevelWalkOptions {
    svn_opt_revision_kind revision;
    bool ignoreExternals;
    bool depthAsSticky;
};

class LevelWalk {
public:
    // Reports every item through `report` with `baton`, as the library's own
    // walk would; `context` and `report` must outlive the walk.
    LevelWalk(svn_client_ctx_t* context, const LevelWalkOptions& options, svn_client_status_func_t report, void* baton);

    // The folder (an absolute, canonical UTF-8 path) and its immediate
    // children. When the library cannot read a name in the folder, the folder
    // and every child it can read are reported one by one instead, and each
    // name it cannot read as an unversioned item under its own bytes, before
    // the others. The library's error otherwise.
    svn_error_t* Level(const char* folder, apr_pool_t* pool) const;

    // `target` alone (an absolute, canonical UTF-8 path). A versioned folder
    // whose names the library cannot all read is reported from its own node.
    svn_error_t* Alone(const char* target, apr_pool_t* pool) const;

private:
    svn_error_t* Status(const char* target, svn_depth_t depth, apr_pool_t* pool) const;
    svn_error_t* ReportNode(const char* target, apr_pool_t* pool) const;
    svn_error_t* ReportOneByOne(const char* folder, apr_pool_t* pool) const;

    svn_client_ctx_t* m_context;
    LevelWalkOptions m_options;
    svn_client_status_func_t m_report;
    void* m_baton;
};

}  // namespace tarnwick
