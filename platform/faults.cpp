/*
 * Numbers the calls made through each system call and Windows function while at least one
 * FaultScope is open, and applies the rules those scopes have added. A scope puts a rule into a
 * process-wide table; Consult gives each call its number and gathers an error, a byte cap and
 * actions from the rules whose range holds it. The table's mutex guards entries, scope numbers and
 * the open count, while the two atomics can be read without it. Closing a scope takes away its own
 * rules only.
 */
#include "faults.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::size_t kSyscalls = static_cast<std::size_t>(Syscall::Count);
constexpr std::size_t kCalls = kSyscalls + static_cast<std::size_t>(Api::Count);
constexpr std::size_t kNoCap = std::numeric_limits<std::size_t>::max();

std::size_t Index(Syscall call) { return static_cast<std::size_t>(call); }
// Windows functions follow the system calls in the one array, so value 0 here lands on slot
// kSyscalls and the two enumerations never share an entry.
std::size_t Index(Api call) { return kSyscalls + static_cast<std::size_t>(call); }

// One fault of one scope, for the calls numbered `first` to `last` of its
// entry.
struct Rule {
    std::uint64_t scope;
    std::uint64_t first;
    std::uint64_t last;
    int error;
    std::size_t cap;
    std::function<void()> action;
};

struct Entry {
    // Never reset, so rules and scopes work with offsets from the count they found.
    std::uint64_t calls = 0;
    std::vector<Rule> rules;
};

struct FaultTable {
    std::mutex lock;
    std::array<Entry, kCalls> entries;
    std::uint64_t nextScope = 1;
    int openScopes = 0;
    std::atomic<bool> active{false};  // keeps the common path to one load
    std::atomic<DWORD> forcedIntegrity{0};
};

FaultTable& Faults() {
    // Never destroyed: calls made while the process exits still consult it.
    static auto* table = new FaultTable;
    return *table;
}

Verdict Consult(std::size_t index) {
    auto& table = Faults();
    // Calls made while no scope is open end here and are not counted.
    if (!table.active.load(std::memory_order_acquire)) {
        return {};
    }
    Verdict verdict;
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard guard(table.lock);
        Entry& entry = table.entries[index];
        const std::uint64_t number = ++entry.calls;
        for (const Rule& rule : entry.rules) {
            if (number < rule.first || number > rule.last) {
                continue;
            }
            if (rule.action) {
                // Copied, because once the lock is gone another thread may change the vector that
                // holds the rule.
                actions.push_back(rule.action);
            }
            if (rule.error != 0) {
                // Among matching rules the last one with an error wins, while the smallest cap
                // wins regardless of order.
                verdict.error = rule.error;
            }
            verdict.cap = std::min(verdict.cap, rule.cap);
        }
    }
    // Without the lock: an action may well make calls of its own.
    for (const auto& action : actions) {
        action();
    }
    return verdict;
}

}  // namespace

Verdict ConsultFaults(Syscall call) { return Consult(Index(call)); }

bool InjectedFailure(Api call) {
    const Verdict verdict = Consult(Index(call));
    if (verdict.error == 0) {
        return false;
    }
    SetLastError(static_cast<DWORD>(verdict.error));
    return true;
}

DWORD ForcedIntegrityLevel() { return Faults().forcedIntegrity.load(); }

namespace testing {

FaultScope::FaultScope() {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    m_id = table.nextScope++;
    m_callsAtStart.reserve(kCalls);
    for (const Entry& entry : table.entries) {
        m_callsAtStart.push_back(entry.calls);
    }
    // Nested scopes restore the right level when they close in reverse order of opening.
    m_integrityBefore = table.forcedIntegrity.load();
    ++table.openScopes;
    table.active.store(true, std::memory_order_release);
}

FaultScope::~FaultScope() {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    for (Entry& entry : table.entries) {
        std::erase_if(entry.rules, [this](const Rule& rule) { return rule.scope == m_id; });
    }
    table.forcedIntegrity.store(m_integrityBefore);
    table.active.store(--table.openScopes > 0, std::memory_order_release);
}

void FaultScope::Add(std::size_t call, unsigned nth, int times, int error, std::size_t cap,
                     std::function<void()> action) {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    Entry& entry = table.entries[call];
    // With 7 calls so far, nth 1 and times 2 cover calls 8 and 9. An nth of 0 counts as 1; times 0
    // gives last = first - 1, a range that matches nothing; negative times last until the scope
    // closes.
    const std::uint64_t first = entry.calls + std::max(nth, 1u);
    const std::uint64_t last = times < 0 ? std::numeric_limits<std::uint64_t>::max()
                                         : first + static_cast<std::uint64_t>(times) - 1;
    entry.rules.push_back({m_id, first, last, error, cap, std::move(action)});
}

void FaultScope::Fail(Syscall call, int error, unsigned nth, int times) {
    Add(Index(call), nth, times, error, kNoCap, {});
}

void FaultScope::Fail(Api call, DWORD error, unsigned nth, int times) {
    Add(Index(call), nth, times, static_cast<int>(error), kNoCap, {});
}

// Error 0 lets the call go ahead, once, with only its size limited.
void FaultScope::Shorten(Syscall call, std::size_t bytes, unsigned nth) { Add(Index(call), nth, 1, 0, bytes, {}); }

void FaultScope::RunOnCall(Syscall call, std::function<void()> action, unsigned nth, int times) {
    Add(Index(call), nth, times, 0, kNoCap, std::move(action));
}

void FaultScope::RunOnCall(Api call, std::function<void()> action, unsigned nth, int times) {
    Add(Index(call), nth, times, 0, kNoCap, std::move(action));
}

std::uint64_t FaultScope::CallsSinceStart(std::size_t call) const {
    auto& table = Faults();
    std::lock_guard guard(table.lock);
    return table.entries[call].calls - m_callsAtStart[call];
}

std::uint64_t FaultScope::Calls(Syscall call) const { return CallsSinceStart(Index(call)); }

std::uint64_t FaultScope::Calls(Api call) const { return CallsSinceStart(Index(call)); }

void FaultScope::ForceIntegrityLevel(DWORD rid) { Faults().forcedIntegrity.store(rid); }

}  // namespace testing
}  // namespace platform
