// A count of the work done so far, shown on a terminal once the work has
// taken long enough that its silence would look like a hang.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace tarnwick::host {

class Progress {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `terminal` is where the count goes, or null when nobody watches (the
    // output is piped or redirected).
    Progress(std::ostream* terminal, std::string what, Clock clock);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(std::size_t done, std::size_t total);

    static constexpr std::chrono::milliseconds kQuietTime{1000};
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

private:
    std::ostream* m_terminal;
    std::string m_what;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDrawn;
    bool m_shown = false;
};

// Standard error when it is a terminal, else null.
std::ostream* TerminalOrNull();

}  // namespace tarnwick::host
