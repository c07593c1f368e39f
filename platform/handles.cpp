#include <mutex>
#include <unordered_map>

#include "faults.h"
#include "kernel_object.h"

namespace platform {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Handle values start high and only grow, so a stale handle never names
    // a newer object and no value collides with INVALID_HANDLE_VALUE or the
    // pseudo handle of the current process.
    std::uintptr_t next = 0x1000;
};

HandleTable& Table() {
    static auto* table = new HandleTable;  // outlives every static destructor that may close a handle
    return *table;
}

}  // namespace

DWORD KernelObject::Wait(DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const auto value = table.next;
    table.next += 4;
    table.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == table.objects.end() ? nullptr : found->second;
}

bool UnregisterHandle(HANDLE handle) {
    std::shared_ptr<KernelObject> released;  // destroyed outside the table's lock
    auto& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == table.objects.end()) {
        return false;
    }
    released = std::move(found->second);
    table.objects.erase(found);
    return true;
}

}  // namespace platform

BOOL CloseHandle(HANDLE handle) {
    if (platform::InjectedFailure(platform::Api::CloseHandle)) {
        return FALSE;
    }
    if (!platform::UnregisterHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (platform::InjectedFailure(platform::Api::WaitForSingleObject)) {
        return WAIT_FAILED;
    }
    const auto object = platform::LookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds);
}
