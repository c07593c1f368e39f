// Diagnostic texts to the debugger output, switched on by the TortoiseSVN
// setting "DebugOutputString" as it stood at the first trace call.
#pragma once

namespace tarnwick {

class CDebugTrace {
public:
    // `format` is printf-style; %s takes a UTF-16 text (const char16_t*).
    void TraceW(const char16_t* format, ...) const;
    // `format` is printf-style 8-bit text.
    void TraceA(const char* format, ...) const __attribute__((format(printf, 2, 3)));

    bool Enabled() const { return m_enabled; }
    explicit CDebugTrace(bool enabled) : m_enabled(enabled) {}

private:
    bool m_enabled;
};

CDebugTrace& GetDebugTrace();

}  // namespace tarnwick
