/*
 * Holds the one definition of the shared module handle, which starts out null.
 */
#include "platform/module_handle.h"

namespace platform {

HMODULE g_moduleHandle = nullptr;

}  // namespace platform
