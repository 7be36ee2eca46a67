// The results each bundle carries, rolled into "previous", and the clearing of
// session-scoped filters at a session start.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/AudienceFixture.h"
#include "measurement/wire/DAVPBResultData.h"

namespace vedtest::measurement {
namespace {

using Data = DAVAudienceResultData;

// Adds a reader for bundles expected to carry a single audience entry, so that a test can compare
// both "previous" marks at once.
class DAVAudienceBundlingTest : public AudienceFixture {
protected:
    // The bundle's one entry, as (no_previous_results, previous_results present).
    static std::pair<bool, bool> onlyEntry(const std::shared_ptr<DAVPBMeasurementBundle>& bundle) {
        // The size is checked with EXPECT because gtest's ASSERT cannot be used in a function that
        // returns a value. The empty case must therefore return by itself, as (false, false),
        // before entries[0] is read.
        auto entries = leafResults(bundle);
        EXPECT_EQ(entries.size(), 1u);
        if (entries.empty()) return {};
        return {NANOGetBool(entries[0], DAVPBAudienceLeafFilterResult::no_previous_results),
                NANOHasField(entries[0], DAVPBAudienceLeafFilterResult::previous_results)};
    }
};

// Filters 0 and 1 are bits 0 and 1 of one result word. "level_up" makes it 1, "other" matches
// nothing and leaves it at 1, and "purchase" raises it to 3, the only change after the first
// bundle.
TEST_F(DAVAudienceBundlingTest, AnAudienceIsNewOnceAndCarriesPreviousResultsOnlyWhenTheyChanged) {
    ASSERT_TRUE(setAudiences({audience(1, {eventFilter({.eventName = "level_up", .filterID = 0}),
                                           eventFilter({.eventName = "purchase", .filterID = 1})})}));
    EXPECT_EQ(onlyEntry(bundle({event("level_up", kNow)})), std::make_pair(true, false));
    EXPECT_EQ(onlyEntry(bundle({event("other", kNow + 1)})), std::make_pair(false, false)) << "unchanged";
    auto changed = bundle({event("purchase", kNow + 2)});
    EXPECT_EQ(onlyEntry(changed), std::make_pair(false, true));
    auto entry = leafResults(changed).at(0);
    EXPECT_EQ(NANOGetInt32(entry, DAVPBAudienceLeafFilterResult::audience_id), 1);
    auto previous = NANOGetMessage<DAVPBResultData>(entry, DAVPBAudienceLeafFilterResult::previous_results);
    // The word as it stood before "purchase" added bit 1.
    EXPECT_EQ(NANOGetArray(previous, DAVPBResultData::results), foundation::Array{foundation::Value(uint64_t(1))});
    // The row rolled: what the bundle carried as current is now the previous.
    auto stored = storedResult(1);
    ASSERT_TRUE(stored && stored->previousResults);
    EXPECT_EQ(DAVAudienceResultData::decode(*stored->previousResults), (Data{{3}, {3}, {}, {}}));
}

// Covers the stored result and the sent one separately: the store holds both times after the first
// bundle, while the unchanged result sent next carries only the later one.
TEST_F(DAVAudienceBundlingTest, AnUnchangedResultIsSentWithItsFirstSequenceEntryCutToItsLastTime) {
    ASSERT_TRUE(setAudiences(
        {audience(1, {eventFilter({.eventName = "level_up", .filterID = 0, .dynamic = true, .sequence = true})})}));
    // Times a full second apart differ once cut to whole seconds, so both are kept; closer ones
    // could count as one.
    bundle({event("level_up", kNow), event("level_up", kNow + 1)});
    EXPECT_EQ(current(1).sequenceTimestamps,
              (std::vector<Data::SequenceTimestamps>{{0, {int64_t(kNow), int64_t(kNow) + 1}}}));
    auto sent = bundle({event("other", kNow + 2)});
    EXPECT_EQ(onlyEntry(sent), std::make_pair(false, false));
    auto current =
        NANOGetMessage<DAVPBResultData>(leafResults(sent).at(0), DAVPBAudienceLeafFilterResult::current_results);
    // Encoding the message and decoding it as Data lets the sent result be compared in the same
    // form as the stored one.
    EXPECT_EQ(DAVAudienceResultData::decode(*current->protoBuffer())->sequenceTimestamps,
              (std::vector<Data::SequenceTimestamps>{{0, {int64_t(kNow) + 1}}}));
}

// Audience 1 has nothing but a session-scoped filter, so clearing it leaves no result. Audience 2
// pairs an unscoped filter with a scoped one whose bit lies outside the stored words, which the
// clearing must neither touch nor add.
TEST_F(DAVAudienceBundlingTest, ASessionStartClearsSessionScopedFiltersWithinTheirWords) {
    configure(
        {{"measurement.audience.scoped_filters", "1"}, {"measurement.audience.filter_max_count_per_audience", "100"}});
    ASSERT_TRUE(setAudiences({
        audience(1, {eventFilter({.eventName = "level_up", .sessionScoped = true, .filterID = 0})}),
        audience(2, {eventFilter({.eventName = "level_up", .filterID = 1}),
                     eventFilter({.eventName = "other", .sessionScoped = true, .filterID = 70})}),
    }));
    bundle({event("level_up", kNow)});
    const auto before = storedResult(2);
    ASSERT_TRUE(before);
    // Filter 1 is bit 1, hence 2. Filter 70 would be bit 6 of a second word (70 = 64 + 6), but no
    // "other" event has come, so only one word is stored.
    EXPECT_EQ(before->current, (Data{{2}, {2}, {}, {}}));

    auto started = bundle({event("_s", kNow + 1)});
    EXPECT_FALSE(storedResult(1)) << "its only evaluated filter was cleared";
    auto entries = leafResults(started);
    // Audience 1 lost its row, so only audience 2 has an entry in this bundle.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(NANOGetInt32(entries[0], DAVPBAudienceLeafFilterResult::audience_id), 2);
    EXPECT_EQ(current(2), before->current) << "filter 70 lies beyond the one word";
}

}  // namespace
}  // namespace vedtest::measurement
