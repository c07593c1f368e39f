#include <apr_general.h>
#include <svn_utf.h>

#include "paths/svn_raii.h"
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
std::unique_ptr<AprPool> g_utf8Pool;

}  // namespace

void StartPlugin(const void* record) {
    apr_initialize();
    if (!g_utf8Pool) {
        g_utf8Pool = std::make_unique<AprPool>();
        svn_utf_initialize2(TRUE, g_utf8Pool->get());
    }
    LoadStatusNames(static_cast<const char*>(record) + kSettingsFileOffset);
    g_cacheLink = std::make_unique<CRemoteCacheLink>();
    g_folderStatus = std::make_unique<SVNFolderStatus>();
}

void StopPlugin() {
    g_folderStatus.reset();
    g_cacheLink.reset();
    ReleaseStatusNames();
    g_utf8Pool.reset();
    apr_terminate();
}

}  // namespace tarnwick
