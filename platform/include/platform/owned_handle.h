// Sole owner of one kernel object handle that can be closed and taken anew,
// for members that hold a connection across calls. Both "no handle" values of
// the Windows API (null and INVALID_HANDLE_VALUE) count as empty; an emptied
// owner goes back to the value it was made with.
#pragma once

#include "platform/windows.h"

namespace platform {

class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE empty) : m_empty(empty), m_handle(empty) {}
    ~OwnedHandle() { Close(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : m_empty(other.m_empty), m_handle(other.Release()) {}

    HANDLE Get() const { return m_handle; }
    bool Valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

    // Takes `handle` (which may be empty), closing the one held before.
    void Reset(HANDLE handle) {
        Close();
        m_handle = handle;
    }
    // Hands the handle on; this owner is empty afterwards.
    [[nodiscard]] HANDLE Release() {
        const HANDLE handle = m_handle;
        m_handle = m_empty;
        return handle;
    }
    void Close() {
        if (Valid()) {
            CloseHandle(m_handle);
        }
        m_handle = m_empty;
    }

private:
    HANDLE m_empty;
    HANDLE m_handle;
};

}  // namespace platform
