// The log of a program that runs detached on Windows: the debugger's output,
// which DebugView and debuggers show, one notice a line.
#include "platform/system_log.h"

#include "platform/utf.h"
#include "platform/windows.h"

namespace platform {
namespace {
const char* g_program = "";
}

SystemLog::SystemLog(const char* program) { g_program = program; }

SystemLog::~SystemLog() = default;

void SystemLog::Write(const std::string& line) const {
    const std::string notice = std::string(g_program) + "[" + std::to_string(GetCurrentProcessId()) + "]: " + line +
                               "\n";
    OutputDebugStringW(Utf16(notice).c_str());
}

}  // namespace platform
