/*
 * Implements critical sections with a heap-allocated std::recursive_mutex held in impl, so the
 * owning thread may enter again and must leave as often as it entered.
 */
#include <mutex>
#include <new>

#include "faults.h"

BOOL InitializeCriticalSectionEx(CRITICAL_SECTION* section, DWORD, DWORD) {
    if (platform::InjectedFailure(platform::Api::InitializeCriticalSectionEx)) {
        section->impl = nullptr;
        return FALSE;
    }
    section->impl = new (std::nothrow) std::recursive_mutex;
    if (section->impl == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

// A section whose initialisation failed behaves as an absent lock, as callers
// ignore that failure.
void EnterCriticalSection(CRITICAL_SECTION* section) {
    if (section->impl != nullptr) {
        static_cast<std::recursive_mutex*>(section->impl)->lock();
    }
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    if (section->impl != nullptr) {
        static_cast<std::recursive_mutex*>(section->impl)->unlock();
    }
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    // Deleting null is harmless, and the null left behind turns later enter and leave calls into
    // no-ops.
    delete static_cast<std::recursive_mutex*>(section->impl);
    section->impl = nullptr;
}
