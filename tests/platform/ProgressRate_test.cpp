#include "camrescue/platform/ProgressRate.h"

#include <gtest/gtest.h>

using namespace camrescue;
using namespace std::chrono_literals;

TEST(ProgressRate, DurationTexts) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "0 s"},          {0.4, "0 s"},           {42.6, "43 s"},          {59.4, "59 s"},
        {60, "1 min 00 s"},  {187, "3 min 07 s"},    {3599, "59 min 59 s"},   {3600, "1 h 00 min"},
        {7529, "2 h 05 min"}, {-5, "0 s"},
    };
    for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.text) << c.seconds;
}

TEST(ProgressRate, SpeedAndTimeLeftFollowTheRecentPace) {
    const auto t0 = ProgressRate::Clock::time_point{} + 100s;
    ProgressRate rate;
    rate.start(0, 1000 * 1024 * 1024, t0);
    rate.update(10 * 1024 * 1024, t0 + 500ms);
    EXPECT_FALSE(rate.perSecond()) << "no figure before a second has passed";
    EXPECT_EQ(RateText(rate), "");

    rate.update(20 * 1024 * 1024, t0 + 1s);   // 20 MiB/s
    ASSERT_TRUE(rate.perSecond());
    EXPECT_DOUBLE_EQ(*rate.perSecond(), 20.0 * 1024 * 1024);
    EXPECT_DOUBLE_EQ(*rate.secondsLeft(), 49.0);
    EXPECT_EQ(RateText(rate), "20.0 MiB/s, 49 s left");

    // A slow stretch (a damaged area): 2 MiB/s for two seconds pulls the speed down at once.
    rate.update(24 * 1024 * 1024, t0 + 3s);
    EXPECT_DOUBLE_EQ(*rate.perSecond(), 11.0 * 1024 * 1024);

    // Started over (a second pass from the beginning): no figure until it is measured again.
    rate.update(0, t0 + 4s);
    EXPECT_FALSE(rate.perSecond());
}

TEST(ProgressRate, UnitsOtherThanBytesAndStalls) {
    const auto t0 = ProgressRate::Clock::time_point{} + 1s;
    ProgressRate sectors;
    sectors.start(0, 4000, t0);
    sectors.update(1000, t0 + 2s);   // 500 sectors of 512 bytes a second
    EXPECT_EQ(RateText(sectors, 512), "250 KiB/s, 6 s left");
    EXPECT_EQ(RateText(sectors, 0), "6 s left") << "files: no speed in bytes";

    ProgressRate stalled;
    stalled.start(0, 100, t0);
    stalled.update(0, t0 + 5s);   // nothing read: no speed, no time left
    EXPECT_FALSE(stalled.perSecond());
    EXPECT_FALSE(stalled.secondsLeft());
}
