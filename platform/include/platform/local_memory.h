// Sole owner of one LocalAlloc block, freed with its owner.
#pragma once

#include "platform/windows.h"

namespace platform {

class LocalMemory {
public:
    explicit LocalMemory(DWORD bytes) : m_memory(LocalAlloc(LMEM_FIXED, bytes)) {}
    ~LocalMemory() {
        if (m_memory != nullptr) {
            LocalFree(m_memory);
        }
    }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    // Null when the allocation failed.
    void* Get() const { return m_memory; }

private:
    HLOCAL m_memory;
};

}  // namespace platform
