#include <gtest/gtest.h>

#include <limits>

#include "measurement/foundation/DAVAppMetadata.h"
#include "measurement/foundation/DAVEventAggregates.h"
#include "measurement/foundation/DAVRawEventData.h"
#include "measurement/foundation/tests/MeasurementFixture.h"

namespace vedtest::measurement {
namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

class RowModelsTest : public MeasurementFixture {};

TEST_F(RowModelsTest, AggregatesStartUnsampledAndRefuseBadInput) {
    auto fresh = DAVEventAggregates::initWithName("first_open", 0, 0, 0, 12.5);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->lastSamplingRate(), 1);
    EXPECT_EQ(fresh->lastBundledTimestamp(), 0);
    EXPECT_EQ(fresh->lastBundledDay(), 0);
    EXPECT_EQ(fresh->lastSampledComplexEventID(), std::nullopt);
    EXPECT_FALSE(fresh->lastExemptFromSampling());
    EXPECT_EQ(fresh->lastFireTimestamp(), 12.5);

    EXPECT_FALSE(DAVEventAggregates::initWithName(std::string(41, 'n'), 0, 0, 0, 0));
    EXPECT_FALSE(DAVEventAggregates::initWithName("a-b", 0, 0, 0, 0));
    for (auto counts : {std::array{-1, 0, 0}, std::array{0, -1, 0}, std::array{0, 0, -1}}) {
        EXPECT_FALSE(DAVEventAggregates::initWithName("e", counts[0], counts[1], counts[2], 0));
    }
    settle();
    EXPECT_EQ(logged("I-ZUD017000"), 3u);
}

TEST_F(RowModelsTest, CountersStartOverAtZeroPastTheLargestInt32) {
    auto aggregates = DAVEventAggregates::initWithName("e", kMax, kMax, kMax, 0);
    auto metadata = DAVAppMetadata::initWithLastBundleIndex(kMax, 1, 2);
    aggregates->incrementLifetimeCount();
    aggregates->incrementCurrentBundleCount();
    aggregates->incrementCurrentSessionCount();
    metadata->incrementLastBundleIndex();
    EXPECT_EQ(aggregates->lifetimeCount(), 0);
    EXPECT_EQ(aggregates->currentBundleCount(), 0);
    EXPECT_EQ(aggregates->currentSessionCount(), 0);
    EXPECT_EQ(metadata->lastBundleIndex(), 0);
    aggregates->incrementLifetimeCount();
    EXPECT_EQ(aggregates->lifetimeCount(), 1);
    settle();
    for (const char* code : {"I-ZUD017001", "I-ZUD017002", "I-ZUD017003", "I-ZUD004001"}) {
        EXPECT_EQ(logged(code), 1u) << code;
    }
    EXPECT_FALSE(DAVAppMetadata::initWithLastBundleIndex(-1, 0, 0));
    settle();
    EXPECT_EQ(logged("I-ZUD004000"), 1u);
}

TEST_F(RowModelsTest, RawEventsNeedAnEventAndARowIDOfZeroOrMore) {
    auto event = DAVEvent::initWithOrigin(foundation::Value("app"), false, foundation::Value("e"), 1, 0, {});
    EXPECT_TRUE(DAVRawEventData::initWithRawEvent(event, 0, 9));
    EXPECT_FALSE(DAVRawEventData::initWithRawEvent(event, -1, 9));
    EXPECT_FALSE(DAVRawEventData::initWithRawEvent(nullptr, 1, 9));
    settle();
    auto rowID = log_.entriesWithCode("I-ZUD028001");
    ASSERT_EQ(rowID.size(), 1u);
    EXPECT_EQ(rowID[0].message, "Failed to create raw event data. Received invalid row ID. Row ID: -1");
    EXPECT_EQ(logged("I-ZUD028000"), 1u);
}

struct Counts {
    int32_t day, conversions, all, publicEvents, errors, realtime;
    bool operator==(const Counts&) const = default;
};

Counts countsOf(const DAVDailyCounts& daily) {
    return {daily.day(),
            daily.conversionsCount(),
            daily.allEventsCount(),
            daily.publicEventsCount(),
            daily.errorEventsCount(),
            daily.realtimeCount()};
}

TEST_F(RowModelsTest, DailyCountsStartOverOnAnotherDay) {
    struct Case {
        const char* what;
        std::function<void(DAVDailyCounts&)> step;
        Counts after;
    } cases[] = {
        {"public event, same day",
         [](DAVDailyCounts& d) { d.incrementCountsForCurrentDay(19000, true, false); },
         {19000, 2, 6, 4, 2, 2}},
        {"conversion, same day",
         [](DAVDailyCounts& d) { d.incrementCountsForCurrentDay(19000, false, true); },
         {19000, 3, 6, 3, 2, 2}},
        {"public conversion, new day",
         [](DAVDailyCounts& d) { d.incrementCountsForCurrentDay(19001, true, true); },
         {19001, 1, 1, 1, 0, 0}},
        {"error, same day",
         [](DAVDailyCounts& d) { d.incrementErrorEventsCountForCurrentDay(19000); },
         {19000, 2, 6, 3, 3, 2}},
        {"error, new day",
         [](DAVDailyCounts& d) { d.incrementErrorEventsCountForCurrentDay(19001); },
         {19001, 0, 1, 0, 1, 0}},
        {"real-time, same day",
         [](DAVDailyCounts& d) { d.incrementRealtimeCountsForCurrentDay(19000); },
         {19000, 2, 5, 3, 2, 3}},
        {"real-time, new day",
         [](DAVDailyCounts& d) { d.incrementRealtimeCountsForCurrentDay(18999); },
         {18999, 0, 0, 0, 0, 1}},
        {"reset", [](DAVDailyCounts& d) { d.resetWithNewDay(19000); }, {19000, 0, 0, 0, 0, 0}},
        {"decrement", [](DAVDailyCounts& d) { d.decrementAllEventsCount(); }, {19000, 2, 4, 3, 2, 2}},
    };
    for (const auto& c : cases) {
        DAVDailyCounts daily(19000, 2, 5, 3, 2, 2);
        c.step(daily);
        EXPECT_EQ(countsOf(daily), c.after) << c.what;
    }
    DAVDailyCounts empty(5, 0, 0, 0, 0, 0);
    empty.decrementAllEventsCount();
    EXPECT_EQ(empty.allEventsCount(), 0);

    DAVDailyCounts full(5, kMax, kMax, kMax, kMax, kMax);
    full.incrementCountsForCurrentDay(5, true, true);
    full.incrementErrorEventsCountForCurrentDay(5);
    full.incrementRealtimeCountsForCurrentDay(5);
    EXPECT_EQ(countsOf(full), (Counts{5, kMax, kMax, kMax, kMax, kMax}));
}

}  // namespace
}  // namespace vedtest::measurement
