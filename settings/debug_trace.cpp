/*
 * Formats messages into a fixed stack buffer and hands them to the debugger output. GetDebugTrace
 * reads the registry switch when it makes the shared object, so a later change of the setting does
 * not reach that object.
 */
#include "settings/debug_trace.h"

#include <cstdarg>
#include <cstdio>

#include "platform/windows.h"
#include "settings/registry_value.h"
#include "settings/wide_format.h"

namespace tarnwick {
namespace {
constexpr std::size_t kBufferUnits = 1024;
}  // namespace

CDebugTrace CDebugTrace::FromRegistry() {
    CRegDWORDCommon setting(u"Software\\TortoiseSVN\\DebugOutputString", 0);
    return CDebugTrace(setting.Value() != 0);
}

void CDebugTrace::TraceW(const char16_t* format, ...) const {
    // Tested first, so a trace that is off costs no formatting.
    if (!m_enabled) {
        return;
    }
    char16_t buffer[kBufferUnits];
    va_list arguments;
    va_start(arguments, format);
    FormatWide(buffer, kBufferUnits, format, arguments);
    va_end(arguments);
    OutputDebugStringW(buffer);
}

void CDebugTrace::TraceA(const char* format, ...) const {
    if (!m_enabled) {
        return;
    }
    char buffer[kBufferUnits];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(buffer, kBufferUnits, format, arguments) < 0) {
        // After a formatting error the buffer's content cannot be relied on, so an empty text goes
        // out.
        buffer[0] = '\0';
    }
    va_end(arguments);
    OutputDebugStringA(buffer);
}

CDebugTrace& GetDebugTrace() {
    // A function-local static is made once even when threads race to it.
    static CDebugTrace trace = CDebugTrace::FromRegistry();
    return trace;
}

}  // namespace tarnwick
