#include <apr_general.h>

#include "plugin/plugin.h"
#include "plugin/status_names.h"
#include "status/folder_status.h"
#include "status/remote_cache_link.h"

namespace tarnwick {

std::unique_ptr<CRemoteCacheLink> g_cacheLink;
std::unique_ptr<SVNFolderStatus> g_folderStatus;

namespace {
constexpr std::size_t kSettingsFileOffset = 12;
}  // namespace

void StartPlugin(const void* record) {
    apr_initialize();
    LoadStatusNames(static_cast<const char*>(record) + kSettingsFileOffset);
    g_cacheLink = std::make_unique<CRemoteCacheLink>();
    g_folderStatus = std::make_unique<SVNFolderStatus>();
}

void StopPlugin() {
    g_folderStatus.reset();
    g_cacheLink.reset();
    ReleaseStatusNames();
    apr_terminate();
}

}  // namespace tarnwick
