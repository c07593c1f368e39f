/*
 * Draws a counter that overwrites its own line, and erases it on destruction if it was ever drawn.
 */
#include "host/progress.h"

#include <iostream>

#include "platform/program.h"

namespace tarnwick::host {

// m_start must call the member, as the parameter is already moved from; this relies on m_clock
// being declared before it.
Progress::Progress(std::ostream* terminal, std::string what, Clock clock)
    : m_terminal(terminal), m_what(std::move(what)), m_clock(std::move(clock)), m_start(m_clock()) {}

Progress::~Progress() {
    if (m_shown) {
        *m_terminal << "\r\x1b[K" << std::flush;  // the line goes, the results stay
    }
}

void Progress::Update(std::size_t done, std::size_t total) {
    if (m_terminal == nullptr) {
        return;
    }
    const auto now = m_clock();
    // Updates at 900, 1000 and 1050 ms: only the second draws.
    if (now - m_start < kQuietTime || (m_shown && now - m_lastDrawn < kRedrawInterval)) {
        return;
    }
    *m_terminal << "\r" << m_what << ' ' << done << " of " << total << "\x1b[K" << std::flush;
    m_lastDrawn = now;
    m_shown = true;
}

std::ostream* TerminalOrNull() { return platform::StandardErrorIsTerminal() ? &std::cerr : nullptr; }

}  // namespace tarnwick::host
