/*
 * Checks that calendar days and UTC offsets are worked out in a named zone, not from plain
 * multiples of 86400 seconds. Instants are seconds since 1970 in UTC, and the expected results
 * cover an ordinary midnight, summer time, a midnight that does not exist and the choice of the
 * local zone.
 */
#include <gtest/gtest.h>

#include "platform/foundation/TimeZone.h"
#include "testing/AppFixture.h"
#include "testing/ScopedEnvironment.h"

using namespace foundation;

namespace {

class TimeZoneTest : public vedtest::AppFixture {};

// 2023-11-15 05:00:00 UTC is 00:00 in New York (UTC-5).
constexpr double kNewYorkMidnight = 1700024400;

TEST_F(TimeZoneTest, SameDayIsDecidedInTheZone) {
    auto newYork = TimeZone::timeZoneWithNameForTesting("America/New_York");
    ASSERT_TRUE(newYork);
    const Date beforeMidnight(kNewYorkMidnight - 60), afterMidnight(kNewYorkMidnight + 60);
    EXPECT_FALSE(newYork->isDateInSameDayAsDate(beforeMidnight, afterMidnight));
    EXPECT_TRUE(newYork->isDateInSameDayAsDate(afterMidnight, Date(kNewYorkMidnight + 86399)));
    // The same two instants are one day in UTC (04:59 and 05:01).
    EXPECT_TRUE(TimeZone::gmt().isDateInSameDayAsDate(beforeMidnight, afterMidnight));
    EXPECT_EQ(newYork->startOfDayForTesting(Date(kNewYorkMidnight + 50000)), Date(kNewYorkMidnight));
    EXPECT_EQ(newYork->startOfDayForTesting(beforeMidnight), Date(kNewYorkMidnight - 86400));
}

TEST_F(TimeZoneTest, OffsetsFollowDaylightSaving) {
    auto berlin = TimeZone::timeZoneWithNameForTesting("Europe/Berlin");
    ASSERT_TRUE(berlin);
    EXPECT_EQ(berlin->name(), "Europe/Berlin");
    EXPECT_EQ(berlin->secondsFromGMT(Date(1700000000)), 3600);  // November
    EXPECT_EQ(berlin->secondsFromGMT(Date(1690000000)), 7200);  // July
    EXPECT_EQ(TimeZone::timeZoneWithNameForTesting("Not/AZone"), std::nullopt);
}

TEST_F(TimeZoneTest, DayStartsAtTheClockChangeWhenMidnightIsSkipped) {
    // São Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04 (03:00 UTC).
    auto saoPaulo = TimeZone::timeZoneWithNameForTesting("America/Sao_Paulo");
    ASSERT_TRUE(saoPaulo);
    // The given instant is 14:00 UTC, noon in São Paulo. Local 00:00 never occurred that day, so
    // its start is 03:00 UTC, when clocks showed 01:00.
    EXPECT_EQ(saoPaulo->startOfDayForTesting(Date(1541340000)), Date(1541300400));
}

TEST_F(TimeZoneTest, LocalZoneHonoursTZAndTests) {
    vedtest::ScopedEnvironment environment;
    // The leading colon is not part of the zone's name.
    environment.set("TZ", ":Asia/Tokyo");
    EXPECT_EQ(TimeZone::local().name(), "Asia/Tokyo");
    EXPECT_EQ(TimeZone::local().secondsFromGMT(), 9 * 3600);
    // An unknown name gives offset 0 instead of keeping the zone read before.
    environment.set("TZ", "Nowhere/Special");
    EXPECT_EQ(TimeZone::local().secondsFromGMT(), 0);
    // TZ still holds the unknown name here, so the override is seen to win over the environment.
    const ScopedOverride local(TimeZone::localForTesting(), "America/New_York");
    EXPECT_EQ(TimeZone::local().name(), "America/New_York");
}

}  // namespace
