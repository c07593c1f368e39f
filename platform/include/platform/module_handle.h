// The plugin's own module, kept by its DllMain from the load-time entry's
// notification; null in a program. The status cache link finds TSVNCache.exe
// beside the file it names.
#pragma once

#include "platform/windows.h"

namespace platform {

extern HMODULE g_moduleHandle;

}  // namespace platform
