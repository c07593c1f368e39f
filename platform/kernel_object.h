// The handle table behind HANDLE values: every handle refers to one kernel
// object (event, mutex, pipe, process, token, search). Closing the handle
// drops the table's reference; the object closes its resources when the last
// reference goes.
#pragma once

#include <memory>

#include "platform/windows.h"

namespace platform {

class KernelObject {
public:
    virtual ~KernelObject() = default;
    // Waits for the object to be signalled; the default is an object that
    // cannot be waited on.
    virtual DWORD Wait(DWORD milliseconds);
};

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
bool UnregisterHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform
