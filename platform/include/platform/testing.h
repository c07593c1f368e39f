// Controls that tests use to make time and failures happen on demand.
//
// Every platform function consults one fault table before doing its work,
// so a test can make a chosen call fail with a chosen error without any
// hook in the code under test. The clock behind GetTickCount64 can be
// replaced the same way, so time rules are tested without sleeping.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/windows.h"

namespace platform::testing {

// Makes the next `times` calls of the platform function `name` (for example
// "CreateEventW") fail with `error`; `times` < 0 means every call until cleared.
void FailCall(const std::string& name, DWORD error, int times = -1);
void ClearFaults();
// Runs `action` when the next `times` calls of `name` are reached, before they
// do their work, which then goes on as usual: another program's move, made at
// the one moment that matters. Besides the public functions, the private-
// profile writer reaches "rename" just before it puts a new file in place.
void RunOnCall(const std::string& name, std::function<void()> action, int times = 1);

// A clock that moves only when told to. While installed, GetTickCount64
// returns its value. Uninstalls itself when destroyed.
class ManualClock {
public:
    explicit ManualClock(std::uint64_t start = 1'000'000);
    ~ManualClock();
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Advance(std::uint64_t milliseconds);
    void Set(std::uint64_t milliseconds);
    std::uint64_t Now() const;
};

// Integrity level that the token of this process reports; 0 restores the
// real answer (a normal user runs at medium integrity).
void ForceIntegrityLevel(DWORD rid);

}  // namespace platform::testing
