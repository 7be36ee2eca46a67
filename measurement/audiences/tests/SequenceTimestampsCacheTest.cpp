// The sequence timestamps cache: de-duplication by whole seconds, earlier times, property
// times, and the messages it makes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measurement/audiences/DAVSequenceTimestampsCache.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {
namespace {

using Seconds = std::vector<int64_t>;

class SequenceTimestampsCacheTest : public MeasurementFixture {
protected:
    // The messages as (filter ID, whole seconds) pairs, in their order.
    static std::vector<std::pair<int32_t, Seconds>> messages(const DAVSequenceTimestampsCache& cache) {
        // Empty messages stay in the result with an empty list, so a filter that lost its times
        // would show up in the comparison instead of vanishing.
        std::vector<std::pair<int32_t, Seconds>> result;
        for (const auto& message : cache.sequenceFilterResultTimestamps()) {
            Seconds seconds;
            for (const auto& value : NANOGetArray(message, DAVPBSequenceFilterResultTimestamp::eval_timestamps)
                                         .value_or(foundation::Array())) {
                seconds.push_back(value.longLongValue());
            }
            result.emplace_back(NANOGetInt32(message, DAVPBSequenceFilterResultTimestamp::filter_id), seconds);
        }
        return result;
    }

    // Settles before counting, as the case loop does before it clears log_, so that a count covers
    // the reports of the calls made so far.
    size_t reported(const char* code) {
        settle();
        return logged(code);
    }
};

// Runs each case on a new cache with filter 9 and compares the whole message list, so a stray
// second filter would fail it too. The member pointers let one case mix event and property times.
TEST_F(SequenceTimestampsCacheTest, TimesPerFilter) {
    using Operation = void (DAVSequenceTimestampsCache::*)(double, std::optional<int32_t>);
    const Operation add = &DAVSequenceTimestampsCache::addEventFilterTimestamp;
    const Operation set = &DAVSequenceTimestampsCache::setUserPropertyTimestamp;
    struct Case {
        const char* what;
        std::vector<std::pair<Operation, double>> steps;
        Seconds out;
        size_t earlierAdded, earlierSet;  // 42000 and 42001 reports
    };
    // In the fourth case 100.1 is compared with 200, the last time, and not with 100.5, so second
    // 100 comes out twice. A set replaces what was there: 250 wins over the greater 300, and 30
    // drops both 10 and 20. Rounding down would put -0.5 in second -1 and give two entries;
    // cutting gives 0 for both. In the last case only -1e300 is reported as earlier, the NaN is
    // not.
    const Case cases[] = {
        {"one second counts once", {{add, 100.2}, {add, 100.7}}, {100}, 0, 0},
        {"the next second counts", {{add, 100.2}, {add, 100.7}, {add, 101.0}}, {100, 101}, 0, 0},
        {"an earlier time is kept, sorted", {{add, 200}, {add, 150}}, {150, 200}, 1, 0},
        {"only the last time de-duplicates", {{add, 100.5}, {add, 200}, {add, 100.1}}, {100, 100, 200}, 1, 0},
        {"a property keeps its latest time", {{set, 300}, {set, 250}}, {250}, 0, 1},
        {"a property after event times", {{add, 10}, {add, 20}, {set, 30}}, {30}, 0, 0},
        {"negative times cut toward zero", {{add, -0.5}, {add, 0.5}}, {0}, 0, 0},
        {"times beyond int64 saturate, NaN is 0",
         {{add, 1e300}, {add, -1e300}, {add, std::nan("")}},
         {std::numeric_limits<int64_t>::min(), 0, std::numeric_limits<int64_t>::max()},
         1,
         0},
    };
    for (const auto& c : cases) {
        settle();
        log_.clear();
        auto cache = DAVSequenceTimestampsCache::initWithAudienceID(3);
        ASSERT_TRUE(cache);
        // The outer parentheses are needed because a call binds tighter than .* does.
        for (const auto& [operation, time] : c.steps) ((*cache).*operation)(time, 9);
        EXPECT_EQ(messages(*cache), (std::vector<std::pair<int32_t, Seconds>>{{9, c.out}})) << c.what;
        EXPECT_EQ(reported("I-ZUD042000"), c.earlierAdded) << c.what;
        EXPECT_EQ(reported("I-ZUD042001"), c.earlierSet) << c.what;
    }
}

// The filters go in as 7, 2, 5 and come out as 2, 5, 7, whichever of the two calls made them.
TEST_F(SequenceTimestampsCacheTest, FiltersComeOutByAscendingID) {
    auto cache = DAVSequenceTimestampsCache::initWithAudienceID(3);
    ASSERT_TRUE(cache);
    EXPECT_TRUE(cache->sequenceFilterResultTimestamps().empty());
    cache->addEventFilterTimestamp(70, 7);
    cache->setUserPropertyTimestamp(20, 2);
    cache->addEventFilterTimestamp(50, 5);
    cache->addEventFilterTimestamp(51, 5);
    EXPECT_EQ(messages(*cache), (std::vector<std::pair<int32_t, Seconds>>{{2, {20}}, {5, {50, 51}}, {7, {70}}}));
    EXPECT_EQ(cache->audienceID(), 3);
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(5), (std::vector<double>{50, 51}));
    // An unknown filter gives no value at all, which differs from an empty list.
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(4), std::nullopt);
}

// A missing audience ID prevents the cache itself, while a missing filter ID only makes the call
// do nothing.
TEST_F(SequenceTimestampsCacheTest, NoIDsNoChanges) {
    EXPECT_EQ(DAVSequenceTimestampsCache::initWithAudienceID(std::nullopt), nullptr);
    auto cache = DAVSequenceTimestampsCache::initWithAudienceID(3);
    ASSERT_TRUE(cache);
    cache->addEventFilterTimestamp(10, std::nullopt);
    cache->setUserPropertyTimestamp(10, std::nullopt);
    EXPECT_TRUE(cache->sequenceFilterResultTimestamps().empty());
    EXPECT_EQ(cache->sequenceTimestampsForFilterID(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace vedtest::measurement
