// Diagnostic texts to the debugger output, switched on by the TortoiseSVN
// setting "DebugOutputString" as it stood at the first trace call.
#pragma once

namespace tarnwick {

class CDebugTrace {
public:
    explicit CDebugTrace(bool enabled) : m_enabled(enabled) {}
    // On when "Software\TortoiseSVN\DebugOutputString" of the current user
    // is not 0 now; reads the registry once.
    static CDebugTrace FromRegistry();

    // `format` is printf-style; %s takes a UTF-16 text (const char16_t*).
    // The text goes out cut to 1023 units, with nothing added.
    void TraceW(const char16_t* format, ...) const;
    // `format` is printf-style 8-bit text.
    void TraceA(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    bool Enabled() const { return m_enabled; }

private:
    bool m_enabled;
};

// The process-wide trace, made at the first call.
CDebugTrace& GetDebugTrace();

}  // namespace tarnwick
