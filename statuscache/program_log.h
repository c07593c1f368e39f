// Where the status cache program says what it does: standard error when it
// runs in the foreground, the system log (the journal) when it runs
// detached, as the plugin starts it, with nobody to read its output.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/system_log.h"

namespace tarnwick::statuscache {

class ProgramLog {
public:
    enum class Target { StandardError, SystemLog };
    explicit ProgramLog(Target target);

    void Write(const std::string& line) const;

private:
    // Open for as long as the program writes to it, when it does.
    std::optional<platform::SystemLog> m_systemLog;
};

// Lets at most `burst` messages through in each `interval` and counts the
// rest, so that a working copy that fails every walk cannot flood the log.
// The next message let through says how many were held back.
class RateLimiter {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    RateLimiter(std::size_t burst, std::chrono::milliseconds interval, Clock clock);

    // The text to write, or nothing when the message is held back.
    std::optional<std::string> Admit(const std::string& message);

private:
    std::size_t m_burst;
    std::chrono::milliseconds m_interval;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_windowStart;
    std::size_t m_passed = 0;
    std::size_t m_heldBack = 0;
};

}  // namespace tarnwick::statuscache
