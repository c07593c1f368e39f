// The fault table that every platform function consults first.
#pragma once

#include "platform/windows.h"

namespace platform {

// True when a test asked `name` to fail; the error is then already set.
bool InjectedFailure(const char* name);

}  // namespace platform

namespace platform {
// The integrity level a test forced, or 0 for the real answer.
DWORD ForcedIntegrityLevel();
}  // namespace platform
