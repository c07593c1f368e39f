#include "faults.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/testing.h"

namespace platform {
namespace {

struct Fault {
    DWORD error;
    int remaining;                // < 0: until cleared
    std::function<void()> action;  // set: runs instead of failing
};

struct FaultTable {
    std::mutex lock;
    std::map<std::string, Fault, std::less<>> faults;
    std::atomic<bool> any{false};  // keeps the common path to one load
};

FaultTable& Faults() {
    static auto* table = new FaultTable;
    return *table;
}

std::atomic<DWORD> g_forcedIntegrity{0};

}  // namespace

bool InjectedFailure(const char* name) {
    auto& table = Faults();
    if (!table.any.load(std::memory_order_acquire)) {
        return false;
    }
    std::unique_lock guard(table.lock);
    const auto found = table.faults.find(std::string_view(name));
    if (found == table.faults.end()) {
        return false;
    }
    const DWORD error = found->second.error;
    std::function<void()> action = found->second.action;
    if (found->second.remaining > 0 && --found->second.remaining == 0) {
        table.faults.erase(found);
        table.any.store(!table.faults.empty(), std::memory_order_release);
    }
    if (action) {
        guard.unlock();
        action();
        return false;
    }
    SetLastError(error);
    return true;
}

DWORD ForcedIntegrityLevel() { return g_forcedIntegrity.load(); }

namespace testing {

void FailCall(const std::string& name, DWORD error, int times) {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    if (times == 0) {
        table.faults.erase(name);
    } else {
        table.faults[name] = Fault{error, times, {}};
    }
    table.any.store(!table.faults.empty(), std::memory_order_release);
}

void RunOnCall(const std::string& name, std::function<void()> action, int times) {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    if (times == 0) {
        table.faults.erase(name);
    } else {
        table.faults[name] = Fault{ERROR_SUCCESS, times, std::move(action)};
    }
    table.any.store(!table.faults.empty(), std::memory_order_release);
}

void ClearFaults() {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    table.faults.clear();
    table.any.store(false, std::memory_order_release);
}

void ForceIntegrityLevel(DWORD rid) { g_forcedIntegrity.store(rid); }

}  // namespace testing
}  // namespace platform
