/*
 * Holds the storage for one module handle, initially null.
 */
#include "plugin/module_handle.h"

namespace tarnwick {

HMODULE g_moduleHandle = nullptr;

}  // namespace tarnwick
