/* Lists what Subversion's client library says about every item of a working
 * copy, one line per item, in the fields the plugin's columns come from. It
 * is built against the Linux libraries and against the cross-built Windows
 * ones, and the two listings of one working copy must be the same. */
#include <stdio.h>

#include <apr_general.h>
#include <svn_client.h>
#include <svn_dirent_uri.h>
#include <svn_dso.h>
#include <svn_pools.h>
#include <svn_utf.h>

typedef struct probe_t {
    const char* root;
} probe_t;

static const char* or_dash(const char* text) { return text != NULL ? text : "-"; }

static svn_error_t* print_item(void* baton, const char* path, const svn_client_status_t* status, apr_pool_t* pool) {
    const probe_t* probe = baton;
    const char* name = svn_dirent_skip_ancestor(probe->root, status->local_abspath);
    (void)path;
    (void)pool;
    if (name == NULL || *name == '\0') {
        name = ".";
    }
    printf("%s|kind %d|node %d|text %d|props %d|rev %ld|changed %ld|author %s|lock %s|relpath %s\n", name,
           (int)status->kind, (int)status->node_status, (int)status->text_status, (int)status->prop_status,
           (long)status->revision, (long)status->changed_rev, or_dash(status->changed_author),
           status->lock != NULL ? or_dash(status->lock->owner) : "-", or_dash(status->repos_relpath));
    return SVN_NO_ERROR;
}

static svn_error_t* list(const char* folder, apr_pool_t* pool) {
    svn_client_ctx_t* context;
    svn_opt_revision_t working = {svn_opt_revision_working, {0}};
    svn_revnum_t ignored;
    probe_t probe;
    const char* root;

    SVN_ERR(svn_dirent_get_absolute(&root, svn_dirent_internal_style(folder, pool), pool));
    probe.root = root;
    SVN_ERR(svn_client_create_context2(&context, NULL, pool));
    return svn_client_status6(&ignored, context, root, &working, svn_depth_infinity, TRUE /* every item */,
                              FALSE /* never the repository */, TRUE /* the working copy */,
                              TRUE /* ignored items too */, FALSE /* externals too */, FALSE /* depth as asked */, NULL,
                              print_item, &probe, pool);
}

int main(int argc, char** argv) {
    apr_pool_t* pool;
    svn_error_t* error;

    if (argc != 2) {
        fprintf(stderr, "usage: status_probe FOLDER\n");
        return 2;
    }
    if (apr_initialize() != APR_SUCCESS) {
        return 1;
    }
    pool = svn_pool_create(NULL);
    error = svn_dso_initialize2();
    if (error == SVN_NO_ERROR) {
        svn_utf_initialize2(FALSE, pool);
        error = list(argv[1], pool);
    }
    if (error != SVN_NO_ERROR) {
        char message[512];
        fprintf(stderr, "status_probe: %s\n", svn_err_best_message(error, message, sizeof message));
        svn_error_clear(error);
        return 1;
    }
    svn_pool_destroy(pool);
    apr_terminate();
    return 0;
}
