// Reading local wall-clock times in a fixed numeric pattern: strictness, and the instant a
// local time in a clock change's gap or overlap stands for.

#include <gtest/gtest.h>

#include "platform/foundation/DateFormatter.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

class DateFormatterTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        zone_.emplace(foundation::TimeZone::localForTesting(), "Europe/Berlin");
    }
    std::optional<foundation::ScopedOverride<std::string>> zone_;
    foundation::DateFormatter formatter_{"yyyy-MM-dd HH:mm:ss"};
};

TEST_F(DateFormatterTest, ReadsTheLocalTimeOfTheDefaultZone) {
    // 09:30 summer time in Berlin is 07:30 UTC; in winter 08:30 UTC.
    EXPECT_EQ(formatter_.dateFromString("2021-06-01 09:30:00"), foundation::Date(1622532600));
    EXPECT_EQ(formatter_.dateFromString("2024-02-29 09:30:00"), foundation::Date(1709195400));
    // The zone is read at each call.
    const foundation::ScopedOverride tokyo(foundation::TimeZone::localForTesting(), "Asia/Tokyo");
    EXPECT_EQ(formatter_.dateFromString("2021-06-01 09:30:00"), foundation::Date(1622507400));
}

TEST_F(DateFormatterTest, AnythingButThePatternReadsNothing) {
    for (const char* text :
         {"2019/06/01 09:30", "2021-06-01 09:30", "2021-06-01 09:30:00Z", " 2021-06-01 09:30:00", "2021-6-01 09:30:00",
          "2021-06-01T09:30:00", "2021-13-01 09:30:00", "2021-04-31 09:30:00", "2023-02-29 09:30:00",
          "2021-06-01 24:00:00", "2021-06-01 09:60:00", "2021-06-01 09:30:60", "", "+021-06-01 09:30:00"}) {
        EXPECT_EQ(formatter_.dateFromString(text), std::nullopt) << text;
    }
    EXPECT_EQ(foundation::DateFormatter("yyyy-MM-dd a").dateFromString("2021-06-01 a"), std::nullopt);
}

TEST_F(DateFormatterTest, ClockChangesResolveToOneInstant) {
    // 2021-03-28 02:30 does not exist in Berlin (02:00 became 03:00): read with the winter
    // offset it is 01:30 UTC, which the clocks show as 03:30.
    EXPECT_EQ(formatter_.dateFromString("2021-03-28 02:30:00"), foundation::Date(1616895000));
    // 2021-10-31 02:30 happened twice (03:00 went back to 02:00): the first, summer-time one.
    EXPECT_EQ(formatter_.dateFromString("2021-10-31 02:30:00"), foundation::Date(1635640200));
}

}  // namespace
}  // namespace vedtest
