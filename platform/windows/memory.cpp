/*
 * Hands the C library heap's unused memory back to the system.
 */
#include <malloc.h>

#include "platform/posix.h"

namespace platform {

void ReturnFreeMemory() { _heapmin(); }

}  // namespace platform
