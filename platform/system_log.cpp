/*
 * Sends lines to the system log at notice level, tagged with the process id.
 */
#include "platform/system_log.h"

#include <syslog.h>

namespace platform {

// openlog may keep the pointer itself, so the text must outlive this object.
SystemLog::SystemLog(const char* program) { openlog(program, LOG_PID, LOG_USER); }

SystemLog::~SystemLog() { closelog(); }

// The fixed format keeps percent signs in the line from being read as conversions.
void SystemLog::Write(const std::string& line) const { syslog(LOG_NOTICE, "%s", line.c_str()); }

}  // namespace platform
