// CWorkingCopyPath::IsInWorkingCopy lives here, beside the cache that is its
// only user, so the path object does not depend on the working-copy library.
#include "settings/working_copy_query.h"

#include <apr_errno.h>
#include <svn_config.h>
#include <svn_error.h>
#include <svn_pools.h>
#include <svn_wc.h>

#include "paths/svn_raii.h"
#include "paths/working_copy_path.h"
#include "platform/posix.h"
#include "platform/windows.h"

namespace tarnwick {
namespace {

class WorkingCopyContext {
public:
    explicit WorkingCopyContext(apr_pool_t* pool) {
        const svn_config_t* settings = WorkingCopySettings(kWorkingCopyBusyTimeoutMs, pool);
        if (const SvnError error(svn_wc_context_create(&m_context, settings, pool, pool)); error) {
            m_context = nullptr;
        }
    }
    ~WorkingCopyContext() {
        if (m_context != nullptr) {
            svn_error_clear(svn_wc_context_destroy(m_context));
        }
    }
    WorkingCopyContext(const WorkingCopyContext&) = delete;
    WorkingCopyContext& operator=(const WorkingCopyContext&) = delete;
    svn_wc_context_t* Get() const { return m_context; }

private:
    svn_wc_context_t* m_context = nullptr;
};

}  // namespace

svn_config_t* WorkingCopySettings(int busyTimeoutMs, apr_pool_t* pool) {
    svn_config_t* settings = nullptr;
    if (const SvnError error(svn_config_create2(&settings, FALSE, FALSE, pool)); error) {
        return nullptr;
    }
    svn_config_set_int64(settings, SVN_CONFIG_SECTION_WORKING_COPY, SVN_CONFIG_OPTION_SQLITE_BUSY_TIMEOUT,
                         busyTimeoutMs);
    return settings;
}

bool QueryErrorMeansVersioned(int errorCode) {
    switch (errorCode) {
    case SVN_ERR_WC_NOT_WORKING_COPY:
    case SVN_ERR_WC_NOT_FILE:
    case SVN_ERR_WC_PATH_NOT_FOUND:
    case SVN_ERR_UNSUPPORTED_FEATURE: return false;
    default: break;
    }
    // Operating-system errors: above APR_OS_START_SYSERR where APR offsets
    // them (Windows), and the plain errno values below APR's own range on
    // POSIX systems, where APR passes errno through unchanged.
    const bool systemError = errorCode >= APR_OS_START_SYSERR || (errorCode > 0 && errorCode < APR_OS_START_ERROR);
    return !systemError;
}

bool CWorkingCopyPath::IsInWorkingCopy() {
    if (!ExistsOnDisk()) {
        return false;
    }
    // Folder names reach the library as UTF-8 whatever locale the host runs in.
    const platform::ScopedUtf8Locale utf8;
    const AprPool pool;
    CWorkingCopyPath folderPath = FolderOrSelf();
    const char* folder = folderPath.SubversionForm(pool.get());
    if (folder == nullptr || *folder == '\0') {
        return false;
    }
    const WorkingCopyContext context(pool.get());
    if (context.Get() == nullptr) {
        return false;
    }
    svn_node_kind_t kind = svn_node_none;
    const SvnError error(svn_wc_read_kind2(&kind, context.Get(), folder, TRUE, TRUE, pool.get()));
    return error ? QueryErrorMeansVersioned(error.Code()) : kind != svn_node_none;
}

}  // namespace tarnwick
