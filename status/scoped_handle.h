// Sole owner of one kernel object handle; closes it on destruction.
#pragma once

#include "platform/windows.h"

namespace tarnwick {

class ScopedHandle {
public:
    // Takes a handle as the platform returned it (null when the call failed).
    explicit ScopedHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~ScopedHandle() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

}  // namespace tarnwick
