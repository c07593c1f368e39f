// The file names of modules that the platform's load-time entry saw loaded.
#pragma once

#include "platform/windows.h"

namespace platform {

// Records the absolute name of the module at `base`, resolved now from the
// name it was loaded by: that name may be relative to the current folder of
// the moment, which the host is free to change afterwards.
void RememberModuleFile(HMODULE base, const char* loadedName);
void ForgetModuleFile(HMODULE base);

}  // namespace platform
