/*
 * Breaks a moment into local calendar fields without localtime's shared buffer.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

std::tm LocalTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

}  // namespace platform
