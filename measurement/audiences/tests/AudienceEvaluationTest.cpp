// Audience evaluation while bundling: the bits and times each pass writes and the evaluator
// the library registers at load.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/AudienceFixture.h"
#include "measurement/database/DAVAudienceFiltersTable.h"

namespace vedtest::measurement {
namespace {

using Data = DAVAudienceResultData;

// Stores audiences, bundles raw events and user properties, and compares the audience's stored row
// with the expected words and times. Status bits tell which filters have been evaluated and
// results bits which of them came out true; filter n is bit n % 64 of word n / 64. Several tests
// bundle twice, because a later pass starts from the row the earlier one left. Settings and
// audiences must be in place before the first bundle.
class DAVAudienceEvaluationTest : public AudienceFixture {};

TEST_F(DAVAudienceEvaluationTest, TheLibraryRegistersItsEvaluatorAtLoad) {
    auto factory = DAVRegisteredAudienceFactory();
    ASSERT_TRUE(factory);
    // The cast proves that the registered factory makes this library's evaluator and not some
    // other implementation of the interface.
    EXPECT_TRUE(std::dynamic_pointer_cast<DAVAudienceEvaluator>(factory(parts_.audienceTables())));
    EXPECT_FALSE(factory(DAVAudienceTables{})) << "no tables, no evaluator";
}

// Filter 70 falls in word 70 / 64 = 1 at bit 70 % 64 = 6. Filter 3 waits for `other`, which is not
// bundled, so word 0 stays zero in both lists but must still be there to keep the second word in
// its place.
TEST_F(DAVAudienceEvaluationTest, FilterSeventyMakesTwoWordsAndLeavesFilterThreeAsItWas) {
    // An ID must lie below the filter limit, so 70 needs the higher setting or the audience would
    // be skipped.
    configure({{"measurement.audience.filter_max_count_per_audience", "100"}});
    ASSERT_TRUE(setAudiences({audience(1, {eventFilter({.eventName = "other", .filterID = 3}),
                                           eventFilter({.eventName = "level_up", .filterID = 70})})}));
    bundle({event("level_up", kNow)});
    const Data data = current(1);
    EXPECT_EQ(data.status, (std::vector<uint64_t>{0, uint64_t(1) << 6}));
    EXPECT_EQ(data.results, (std::vector<uint64_t>{0, uint64_t(1) << 6}));
}

TEST_F(DAVAudienceEvaluationTest, WithDynamicFiltersOffAFalseFilterTurnsTrueAndTheTimeListsGo) {
    configure({{"measurement.audience.dynamic_filters", "0"}});
    ASSERT_TRUE(setAudiences({audience(
        1, {eventFilter(
               {.eventName = "level_up", .filters = {numberParameter("n", kGreaterThan, "5")}, .filterID = 0})})}));
    // The fields are status, results, dynamic times and sequence times. The times belong to
    // filters 5 and 6, which the audience does not have, so their disappearance comes from the
    // rewrite of the row and not from an evaluation of those filters.
    const Data seeded{{0}, {0}, {{5, 123}}, {{6, {1, 2}}}};
    onWorker([&] {
        ASSERT_TRUE(
            DAVAudienceFiltersTable(*database_)
                .updateFilterResults({std::make_shared<DAVFilterResult>(1, seeded.encode(), std::nullopt)}, nullptr));
    });
    // 1 > 5 is false and marks filter 0 as evaluated; 9 > 5 then turns its result true within the
    // same bundle.
    bundle({event("level_up", kNow, {{"n", integer(1)}}), event("level_up", kNow + 1, {{"n", integer(9)}})});
    EXPECT_EQ(current(1), (Data{{1}, {1}, {}, {}}));
}

TEST_F(DAVAudienceEvaluationTest, DynamicFiltersRefreshTheirTimesAndOnlyDynamicPropertyFiltersTurnFalse) {
    ASSERT_TRUE(setAudiences({audience(1,
                                       {eventFilter({.eventName = "level_up",
                                                     .filters = {numberParameter("n", kGreaterThan, "5")},
                                                     .filterID = 0,
                                                     .dynamic = true})},
                                       {propertyFilter("tier", filter({.string = stringFilter(kEquals, "gold")}),
                                                       {.filterID = 1, .dynamic = true})})}));

    // The second event fails the filter, so the time stays that of the first. The property counts
    // with the time it was set, ten seconds before the events, and bits 0 and 1 together give 3.
    bundle({event("level_up", kNow, {{"n", integer(9)}}), event("level_up", kNow + 5, {{"n", integer(1)}})},
           {property("tier", DAVValue::initWithString("gold"), kNow - 10)});
    EXPECT_EQ(current(1), (Data{{3}, {3}, {{0, int64_t(kNow)}, {1, int64_t(kNow) - 10}}, {}}));

    // Both filters now answer false. The results go from 3 to 1: bit 1 of the property filter is
    // cleared and bit 0 of the event filter is kept.
    bundle({event("level_up", kNow + 60, {{"n", integer(1)}})},
           {property("tier", DAVValue::initWithString("silver"), kNow + 50)});
    const Data data = current(1);
    EXPECT_EQ(data.status, std::vector<uint64_t>{3});
    EXPECT_EQ(data.results, std::vector<uint64_t>{1}) << "the event filter stays true, the property filter turns false";
}

// A filter whose parameter is absent from the event answers neither true nor false. Audience 1
// gets a real false from n = 1, which the second event without `n` must not disturb; audience 2
// asks for `m`, which neither event has.
TEST_F(DAVAudienceEvaluationTest, AnAnswerOfNoneKeepsBothBits) {
    ASSERT_TRUE(setAudiences({audience(1, {eventFilter({.eventName = "level_up",
                                                        .filters = {numberParameter("n", kGreaterThan, "5")},
                                                        .filterID = 0})}),
                              audience(2, {eventFilter({.eventName = "level_up",
                                                        .filters = {numberParameter("m", kGreaterThan, "5")},
                                                        .filterID = 0})})}));
    bundle({event("level_up", kNow, {{"n", integer(1)}})});
    bundle({event("level_up", kNow + 1)});
    const Data data = current(1);
    EXPECT_EQ(data.status, std::vector<uint64_t>{1});
    EXPECT_EQ(data.results, std::vector<uint64_t>{0});
    EXPECT_FALSE(storedResult(2)) << "a filter never evaluated leaves no row";
}

TEST_F(DAVAudienceEvaluationTest, SequenceTimesWithinOneSecondCountOnce) {
    ASSERT_TRUE(setAudiences(
        {audience(1, {eventFilter({.eventName = "level_up", .filterID = 2, .dynamic = true, .sequence = true})})}));
    // Times are cut to whole seconds before they are compared, so +0.4 and +0.9 both become `kNow`
    // and leave one entry.
    bundle({event("level_up", kNow + 0.4), event("level_up", kNow + 0.9)});
    EXPECT_EQ(current(1).sequenceTimestamps, (std::vector<Data::SequenceTimestamps>{{2, {int64_t(kNow)}}}));
    // +1.2 is cut to `kNow` + 1, a new second, and is appended to the list already stored for
    // filter 2.
    bundle({event("level_up", kNow + 1.2)});
    EXPECT_EQ(current(1).sequenceTimestamps,
              (std::vector<Data::SequenceTimestamps>{{2, {int64_t(kNow), int64_t(kNow) + 1}}}));
}

}  // namespace
}  // namespace vedtest::measurement
