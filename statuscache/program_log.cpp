/*
 * Sends lines to the output picked at construction and, separately, thins out messages by counting
 * them per time window. RateLimiter only returns text; writing it is up to the caller.
 */
#include "statuscache/program_log.h"

#include <cstdio>

namespace tarnwick::statuscache {

ProgramLog::ProgramLog(Target target) {
    if (target == Target::SystemLog) {
        m_systemLog.emplace("TSVNCache.exe");
    }
}

void ProgramLog::Write(const std::string& line) const {
    if (m_systemLog) {
        m_systemLog->Write(line);
    } else {
        std::fprintf(stderr, "TSVNCache: %s\n", line.c_str());
    }
}

// The first window starts by calling the member, as the parameter is moved from by then; m_clock
// must stay declared before m_windowStart.
RateLimiter::RateLimiter(std::size_t burst, std::chrono::milliseconds interval, Clock clock)
    : m_burst(burst), m_interval(interval), m_clock(std::move(clock)), m_windowStart(m_clock()) {}

std::optional<std::string> RateLimiter::Admit(const std::string& message) {
    const auto now = m_clock();
    // The held-back count outlives the window: with a burst of 2, five messages in one window pass
    // two, and the first of the next window reports 3.
    if (now - m_windowStart >= m_interval) {
        m_windowStart = now;
        m_passed = 0;
    }
    if (m_passed == m_burst) {
        ++m_heldBack;
        return std::nullopt;
    }
    ++m_passed;
    if (m_heldBack == 0) {
        return message;
    }
    const std::string note = " (" + std::to_string(m_heldBack) + " similar messages held back)";
    m_heldBack = 0;
    return message + note;
}

}  // namespace tarnwick::statuscache
