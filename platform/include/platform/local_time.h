// Calendar time in the user's time zone.
#pragma once

#include <ctime>

namespace platform {

// `moment` broken down in the user's time zone (TZ, else the system's).
std::tm LocalTime(std::time_t moment);

}  // namespace platform
