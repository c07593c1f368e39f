// The plugin's life and its one question: the value of a column for a file.
// The exported C functions forward here.
#pragma once

#include <memory>

#include "plugin/content_plugin.h"

namespace tarnwick {

class CRemoteCacheLink;
class SVNFolderStatus;

// The two status sources, alive from start-up to unloading, null otherwise.
extern std::unique_ptr<CRemoteCacheLink> g_cacheLink;
extern std::unique_ptr<SVNFolderStatus> g_folderStatus;

// `record` is the host's parameter record; the settings file name is at offset 12.
void StartPlugin(const void* record);
void StopPlugin();

int GetSupportedField(int fieldIndex, char* fieldName, char* units, int maxlen);
int GetValueW(char16_t* fileName, int fieldIndex, void* value, int maxlen, int flags);
int GetValueA(const char* fileName, int fieldIndex, void* value, int maxlen, int flags);

}  // namespace tarnwick
