// One table from errno values to the Windows errors callers branch on.
#pragma once

#include "platform/windows.h"

namespace platform {

DWORD ErrorFromErrno(int error);
// Sets the last error from errno and returns FALSE, for the common failure path.
BOOL FailWithErrno();

}  // namespace platform
