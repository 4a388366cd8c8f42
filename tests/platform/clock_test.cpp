/*
 * Checks that sleeping on the system clock moves its millisecond time forward, and that local
 * calendar time has sane fields.
 */
#include <gtest/gtest.h>

#include "platform/Clock.h"

TEST(SystemClock, SleepAdvancesMonotonicTime) {
    auto& c = platform::SystemClock();
    auto t0 = c.NowMs();
    c.SleepMs(20);
    EXPECT_GE(c.NowMs() - t0, 20);
}

TEST(LocalNow, GivesAPlausibleCalendarTime) {
    auto n = platform::LocalNow();
    EXPECT_GE(n.year, 2020);
    EXPECT_GE(n.dayOfWeek, 1);
    EXPECT_LE(n.dayOfWeek, 7);
}
