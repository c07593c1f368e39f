#include <apr_general.h>
#include <apr_pools.h>
#include <svn_utf.h>

#include "plugin/plugin.h"
#include "plugin/status_names.h"
#include "status/folder_status.h"
#include "status/remote_cache_link.h"

namespace tarnwick {

std::unique_ptr<CRemoteCacheLink> g_cacheLink;
std::unique_ptr<SVNFolderStatus> g_folderStatus;

namespace {

constexpr std::size_t kSettingsFileOffset = 12;

// File names on Linux are UTF-8 whatever locale the host runs in. The
// Subversion library caches its conversion handles process-wide, so the
// per-thread locale around our own library calls is not enough on its own:
// whichever conversion comes first would fix the charset for all later ones.
// Declaring the native charset UTF-8 leaves the host's locale untouched.
apr_pool_t* g_utf8Pool = nullptr;

}  // namespace

void StartPlugin(const void* record) {
    apr_initialize();
    if (g_utf8Pool == nullptr && apr_pool_create(&g_utf8Pool, nullptr) == APR_SUCCESS) {
        svn_utf_initialize2(TRUE, g_utf8Pool);
    }
    LoadStatusNames(static_cast<const char*>(record) + kSettingsFileOffset);
    g_cacheLink = std::make_unique<CRemoteCacheLink>();
    g_folderStatus = std::make_unique<SVNFolderStatus>();
}

void StopPlugin() {
    g_folderStatus.reset();
    g_cacheLink.reset();
    ReleaseStatusNames();
    if (g_utf8Pool != nullptr) {
        apr_pool_destroy(g_utf8Pool);
        g_utf8Pool = nullptr;
    }
    apr_terminate();
}

}  // namespace tarnwick
