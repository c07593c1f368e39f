/*
 * Steps a rate limiter through a hand-moved clock and checks what it returns for the same message
 * each time, so no real waiting is involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "statuscache/program_log.h"

namespace tarnwick::statuscache {
namespace {

using namespace std::chrono;

TEST(RateLimiter, LetsABurstThroughEachIntervalAndCountsTheRest) {
    steady_clock::time_point now{};
    RateLimiter limiter(2, seconds(60), [&] { return now; });
    // Advances add up: the fourth call comes at 59,999 ms and is still held back, the fifth at
    // exactly 60,000 ms opens a new interval and reports the two held.
    const struct {
        milliseconds advance;
        std::optional<std::string> expected;
    } steps[] = {
        {milliseconds(0), "a"},
        {milliseconds(10), "a"},
        {milliseconds(10), std::nullopt},
        {seconds(60) - milliseconds(21), std::nullopt},
        {milliseconds(1), "a (2 similar messages held back)"},
        {milliseconds(1), "a"},
        {milliseconds(1), std::nullopt},
        {minutes(5), "a (1 similar messages held back)"},
    };
    int index = 0;
    for (const auto& step : steps) {
        now += step.advance;
        EXPECT_EQ(limiter.Admit("a"), step.expected) << "step " << index++;
    }
}

}  // namespace
}  // namespace tarnwick::statuscache
