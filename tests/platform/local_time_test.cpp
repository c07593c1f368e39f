// Calendar time in the user's time zone.
#include <gtest/gtest.h>

#include <time.h>

#include <optional>
#include <string>

#include "platform/local_time.h"
#include "tests/support/sandbox.h"

namespace {

// TZ set for as long as this lives; the C library reads it again each time.
class TimeZone {
public:
    explicit TimeZone(const std::string& zone) : m_zone("TZ", zone) { tzset(); }
    ~TimeZone() { tzset(); }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    tarnwick::test::ScopedEnvironment m_zone;
};

TEST(LocalTime, BreaksTheMomentDownInTheUsersTimeZone) {
    const struct {
        const char* zone;
        std::time_t moment;
        int year, month, day, hour, minute;  // as written: month from 1, year in full
    } cases[] = {
        {"UTC0", 0, 1970, 1, 1, 0, 0},
        {"EST5", 0, 1969, 12, 31, 19, 0},
        {"IST-5:30", 0, 1970, 1, 1, 5, 30},
        {"UTC0", 1'798'000'000, 2026, 12, 23, 4, 26},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1'782'000'000, 2026, 6, 21, 2, 0},  // summer time
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.moment));
        const TimeZone zone(c.zone);
        const std::tm local = platform::LocalTime(c.moment);
        EXPECT_EQ(local.tm_year + 1900, c.year);
        EXPECT_EQ(local.tm_mon + 1, c.month);
        EXPECT_EQ(local.tm_mday, c.day);
        EXPECT_EQ(local.tm_hour, c.hour);
        EXPECT_EQ(local.tm_min, c.minute);
    }
}

}  // namespace
