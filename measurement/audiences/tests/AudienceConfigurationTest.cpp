// The audiences of a downloaded configuration: which are stored, under which names, and
// which old results go.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/AudienceFixture.h"
#include "measurement/database/DAVAudienceFiltersTable.h"

namespace vedtest::measurement {
namespace {

// Hands lists of audience messages to the evaluator in one transaction and reads the filter tables
// back as text, so a test compares whole table contents. One test calls the validity check
// directly to pin its error codes, and another seeds result rows first to see which of them
// survive a new list. The audience lists are built in memory and nothing is downloaded. Code that
// touches the database or the evaluator runs on the worker through `onWorker`.
class DAVAudienceConfigurationTest : public AudienceFixture {
protected:
    // The filter carries no parameter filters, so the event's name alone decides it. The default
    // ID 0 suits an audience with a single filter; a second one in the same audience needs an ID
    // of its own.
    static std::shared_ptr<DAVPBEventFilter> plainFilter(const std::string& name, int32_t filterID = 0) {
        return eventFilter({.eventName = name, .filterID = filterID});
    }
    // Both queries go out in one call and their rows come back as one text: columns parted by `|`,
    // event filter rows before property filter rows. The ordering makes the text independent of
    // the order of insertion.
    std::string storedFilters() {
        return sql(
            "SELECT audience_id, filter_id, event_name FROM event_filters ORDER BY audience_id, filter_id;"
            "SELECT audience_id, filter_id, property_name FROM property_filters ORDER BY audience_id;");
    }
};

// The default limit applies here, as the test configures none. A list beyond it is ignored whole
// rather than cut to fit.
TEST_F(DAVAudienceConfigurationTest, TooManyAudiencesLeaveTheStoredFiltersAsTheyWere) {
    ASSERT_TRUE(setAudiences({audience(1, {plainFilter("level_up")})}));
    std::vector<std::shared_ptr<DAVPBAudience>> tooMany;
    // IDs 0 to 50 include audience 1, so taking even part of this list would show up as `other` in
    // its row.
    for (int32_t id = 0; id < 51; ++id) tooMany.push_back(audience(id, {plainFilter("other")}));
    // The answer is still true: ignoring the list counts as success and the transaction commits.
    EXPECT_TRUE(setAudiences(tooMany));
    EXPECT_EQ(storedFilters(), "1|0|level_up\n");
}

// One bad audience costs its own filters and nothing else. Audience 2 goes because its event
// filter and its property filter share ID 0, so IDs must be unique across both kinds, and its
// valid event filter goes with it.
TEST_F(DAVAudienceConfigurationTest, InvalidAudiencesAreSkippedAndTheOthersStored) {
    auto tier = filter({.string = stringFilter(kEquals, "gold")});
    ASSERT_TRUE(setAudiences({
        audience(1, {plainFilter("first")}),
        audience(1, {plainFilter("second")}),  // a duplicate ID: the first stays
        audience(2, {plainFilter("shared")}, {propertyFilter("tier", tier, {.filterID = 0})}),
        audience(3,
                 {plainFilter("session_start"),
                  eventFilter({.eventName = "level_up",
                               .filters = {numberParameter("engagement_time_msec", kGreaterThan, "1")},
                               .filterID = 1})},
                 {propertyFilter("user_id", tier, {.filterID = 2})}),
    }));
    // Public names are stored in their short form: `session_start` becomes `_s` and `user_id`
    // becomes `_id`, while `level_up` has no short form and stays.
    EXPECT_EQ(storedFilters(), "1|0|first\n3|0|_s\n3|1|level_up\n3|2|_id\n");

    // The short name finds the filter when the session start is bundled.
    bundle({event("_s", kNow)});
    // Filter 0 of audience 3 is bit 0, so the word is 1.
    EXPECT_EQ(current(3).results, std::vector<uint64_t>{1});
    // The parameter filter's name is mapped inside the stored message.
    std::shared_ptr<DAVPBEventFilter> stored;
    // An `ASSERT` inside the lambda leaves the lambda alone. `stored` then stays null and the
    // check after the call ends the test.
    onWorker([&] {
        auto rows = DAVAudienceFiltersTable(*database_).eventFiltersForEventName("level_up", nullptr);
        ASSERT_TRUE(rows && rows->size() == 1u);
        stored = DAVPBEventFilter::initWithBuffer(rows->front()->data());
    });
    ASSERT_TRUE(stored);
    auto parameterFilters = messages(stored, DAVPBEventFilter::filters, DAVPBFilter::messageClass());
    ASSERT_EQ(parameterFilters.size(), 1u);
    EXPECT_EQ(NANOGetString(parameterFilters[0], DAVPBFilter::param_name), "_et");
}

// The rows follow the order of the checks: audience errors carry code 9, event filter errors 10
// and property filter errors 11. The order matters where an audience breaks two rules at once.
TEST_F(DAVAudienceConfigurationTest, TheChecksFailInTheirOrder) {
    // The filter has no parameter name. That is an error inside an event filter but not inside a
    // property filter, which is why the property case with `x` fails on its number instead.
    auto number = [](const std::string& value) { return filter({.number = numberFilter(kGreaterThan, value)}); };
    // An event count is a whole number, so a count filter that compares as a float is refused even
    // though its number is valid.
    auto withFloatCount = [] {
        auto count = numberFilter(kGreaterThan, "1");
        NANOSetBool(count, DAVPBNumberFilter::match_as_float, true);
        return eventFilter({.eventName = "e", .countFilter = count, .filterID = 0});
    };
    struct Case {
        std::shared_ptr<DAVPBAudience> audience;
        long code;
        std::string description;
    };
    // The eleven filters show the order: the last one's ID 10 is out of range too, as the later
    // case with that single filter proves, yet the count is reported first with code 9.
    const std::vector<Case> cases{
        {audience({}, {plainFilter("e")}), 9, "Missing audience ID"},
        {audience(-1, {plainFilter("e")}), 9, "Audience ID is negative"},
        {audience(7, {plainFilter("e")}), 9, "Duplicate audience ID"},
        // Repeated fields always count as present, so no filters at all fail the count.
        {audience(1, {}), 9, "Audience filter count out of range"},
        {audience(1, {plainFilter("e", 0), plainFilter("e", 1), plainFilter("e", 2), plainFilter("e", 3),
                      plainFilter("e", 4), plainFilter("e", 5), plainFilter("e", 6), plainFilter("e", 7),
                      plainFilter("e", 8), plainFilter("e", 9), plainFilter("e", 10)}),
         9, "Audience filter count out of range"},
        {audience(1, {eventFilter({.filterID = 0})}), 10, "Event filter missing event name"},
        {audience(1, {eventFilter({.eventName = "e"})}), 10, "Missing event filter ID"},
        {audience(1, {plainFilter("e", 10)}), 10, "Event filter ID is out of range"},
        {audience(1, {plainFilter("e", 0), plainFilter("f", 0)}), 10, "Duplicate event filter ID"},
        {audience(1, {withFloatCount()}), 10, "Event filter has float event count filter"},
        {audience(1, {eventFilter({.eventName = "e",
                                   .filters = {filter({.number = numberFilter(kGreaterThan, "x"), .paramName = "n"})},
                                   .filterID = 0})}),
         10, "Event filter has invalid number filter"},
        {audience(1, {eventFilter({.eventName = "e", .filters = {number("1")}, .filterID = 0})}), 10,
         "Event filter missing parameter name"},
        {audience(1, {}, {propertyFilter("tier", number("x"), {.filterID = 0})}), 11,
         "Property filter has invalid number filter"},
        {audience(1, {}, {propertyFilter("tier", nullptr, {.filterID = 0})}), 11, "Property filter has no filter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        foundation::Error error;
        // The set `{7}` stands for the IDs already taken from the same list, which makes audience
        // 7 a duplicate.
        onWorker([&] { EXPECT_FALSE(DAVAudienceEvaluator::isValidAudienceProto(c.audience, {7}, &error)); });
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.localizedDescription(), c.description);
    }

    // With type validation on a sequence filter must be dynamic or scoped; no error says so.
    configure({{"measurement.audience.filter_type_validation", "1"}});
    foundation::Error error;
    onWorker([&] {
        EXPECT_FALSE(DAVAudienceEvaluator::isValidAudienceProto(
            audience(1, {eventFilter({.eventName = "e", .filterID = 0, .sequence = true})}), {}, &error));
    });
    // The refusal leaves the error empty, so a caller must go by the returned answer and not by
    // the error.
    EXPECT_FALSE(error);
}

// Audiences 0 to 124 are stored before the second list and 125 to 249 come with it, while 999 is
// in neither. Of the 251 result rows only the one for 999 goes.
TEST_F(DAVAudienceConfigurationTest, AboveTheLimitOnlyResultsOfAudiencesStoredNowhereAreDeleted) {
    // Raised because 125 audiences would otherwise be too many and the list would be ignored.
    configure({{"measurement.audience.max_count", "500"}});
    std::vector<std::shared_ptr<DAVPBAudience>> previous;
    for (int32_t id = 0; id < 125; ++id) previous.push_back(audience(id, {plainFilter("level_up")}));
    ASSERT_TRUE(setAudiences(previous));
    onWorker([&] {
        const DAVAudienceResultData evaluated{{1}, {1}, {}, {}};
        std::vector<std::shared_ptr<DAVFilterResult>> rows;
        for (int32_t id = 0; id < 250; ++id)
            rows.push_back(std::make_shared<DAVFilterResult>(id, evaluated.encode(), std::nullopt));
        rows.push_back(std::make_shared<DAVFilterResult>(999, evaluated.encode(), std::nullopt));
        ASSERT_TRUE(DAVAudienceFiltersTable(*database_).updateFilterResults(rows, nullptr));
    });
    std::vector<std::shared_ptr<DAVPBAudience>> next;
    for (int32_t id = 125; id < 250; ++id) next.push_back(audience(id, {plainFilter("level_up")}));
    ASSERT_TRUE(setAudiences(next));
    EXPECT_EQ(sql("SELECT count(*), min(audience_id), max(audience_id) FROM audience_filter_values;"), "250|0|249\n");
    // Filters are replaced outright, unlike results: audiences 0 to 124 keep their result rows but
    // have no filters left.
    EXPECT_EQ(sql("SELECT count(*), min(audience_id) FROM event_filters;"), "125|125\n");
}

}  // namespace
}  // namespace vedtest::measurement
