// The plugin's own module, kept from the library's load notification. The
// status cache link finds TSVNCache.exe beside the file it names.
#pragma once

#include "platform/windows.h"

namespace tarnwick {

extern HMODULE g_moduleHandle;

}  // namespace tarnwick
