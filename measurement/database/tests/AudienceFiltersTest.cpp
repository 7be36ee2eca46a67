/*
 * Checks the table that stores audience filters and filter results, looking both at what its calls
 * return and at what lands in the file. The tests write through a DAVAudienceFiltersTable on the
 * fixture's open database, then read rows back as objects or through the `sqlite3` program. A
 * failed call returns false or an absent value and fills the caller's error; a query that matches
 * nothing leaves the error unset. When an object cannot be turned into a row, the log must also
 * hold the code for that reason.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "platform/foundation/FileManager.h"

namespace vedtest::measurement {
namespace {

using foundation::Data;
using foundation::Value;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// One byte of data by default, since a filter without data makes no row; a test passes `{}` to get
// that refusal.
std::shared_ptr<DAVEventFilter> eventFilter(int32_t audience, int32_t filter, std::string name, Data data = {1},
                                            bool sessionScoped = false) {
    return std::make_shared<DAVEventFilter>(audience, filter, std::move(name), std::move(data), sessionScoped);
}
std::shared_ptr<DAVPropertyFilter> propertyFilter(int32_t audience, int32_t filter, std::string name, Data data = {1},
                                                  bool sessionScoped = false) {
    return std::make_shared<DAVPropertyFilter>(audience, filter, std::move(name), std::move(data), sessionScoped);
}
std::shared_ptr<DAVFilterResult> result(int32_t audience, std::optional<Data> current, std::optional<Data> previous) {
    return std::make_shared<DAVFilterResult>(audience, std::move(current), std::move(previous));
}

class DAVDatabaseFiltersTest : public DatabaseFixture {
protected:
    void SetUp() override {
        // The base class comes first: it sets persistedConfig_, which openDatabase() hands on, and
        // path_, which sql() reads.
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    DAVAudienceFiltersTable filterTable() { return DAVAudienceFiltersTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseFiltersTest, ASecondFilterWithTheSameKeysReplacesTheFirst) {
    // The first two filters share the key (7, 1), so three filters leave two rows: "buy" with 0203
    // and the session flag takes the place of "open", and filter 2 keeps its own row.
    ASSERT_TRUE(filterTable().updateEventFilters(
        {eventFilter(7, 1, "open", {1}), eventFilter(7, 1, "buy", {2, 3}, true), eventFilter(7, 2, "buy", {4})},
        nullptr));
    EXPECT_EQ(sql("SELECT audience_id, filter_id, event_name, hex(data), session_scoped FROM event_filters "
                  "ORDER BY filter_id;"),
              "7|1|buy|0203|1\n7|2|buy|04|0\n");

    foundation::Error error;
    // The replaced name must be gone from the lookup too. Finding nothing is a success: a list
    // that is present but empty, and no error.
    auto none = filterTable().eventFiltersForEventName("open", &error);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(error);
    auto found = filterTable().eventFiltersForEventName("buy", nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    const auto& first = *found->front();
    EXPECT_EQ(first.audienceID(), 7);
    EXPECT_EQ(first.filterID(), 1);
    EXPECT_EQ(first.eventName(), "buy");
    EXPECT_EQ(first.data(), (Data{2, 3}));
    EXPECT_TRUE(first.isSessionScoped());
    EXPECT_FALSE(found->back()->isSessionScoped());

    ASSERT_TRUE(filterTable().updatePropertyFilters({propertyFilter(7, 3, "level", {9}, true)}, nullptr));
    auto properties = filterTable().propertyFiltersForPropertyName("level", nullptr);
    ASSERT_TRUE(properties);
    ASSERT_EQ(properties->size(), 1u);
    EXPECT_EQ(properties->front()->propertyName(), "level");
    EXPECT_EQ(properties->front()->data(), (Data{9}));
}

TEST_F(DAVDatabaseFiltersTest, AFilterThatMakesNoRowEndsTheCallAndTheTransactionUndoesTheRest) {
    // The middle filter has no data and so makes no row. Its neighbours show where the call stops:
    // filter 1 is written before the refusal and stays, filter 3 is not reached.
    const std::vector<std::shared_ptr<DAVPropertyFilter>> filters{
        propertyFilter(1, 1, "a"), propertyFilter(1, 2, "b", {}), propertyFilter(1, 3, "c")};
    foundation::Error error;
    EXPECT_FALSE(filterTable().updatePropertyFilters(filters, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(description(error), "Received empty record for upsert");
    settle();
    EXPECT_EQ(logged("I-ZUD012032"), 1u);
    EXPECT_EQ(sql("SELECT filter_id FROM property_filters;"), "1\n");

    // Emptied first, or the row left by the call above would still be counted after the rollback,
    // having been written before the transaction began.
    ASSERT_TRUE(filterTable().deleteAllPropertyFilters(nullptr));
    // The block hands on the update's false, which makes performTransaction() undo filter 1 and
    // return false as well.
    EXPECT_FALSE(database_->performTransaction([&] { return filterTable().updatePropertyFilters(filters, nullptr); }));
    EXPECT_EQ(sql("SELECT count(*) FROM property_filters;"), "0\n");
}

TEST_F(DAVDatabaseFiltersTest, WritesAndReadsRefuseWhatCannotBeARow) {
    struct Case {
        const char* what;
        // Gives back plain success; the cases that query wrap their optional in bool(), so an
        // absent answer counts as false.
        std::function<bool(DAVAudienceFiltersTable&, foundation::Error*)> call;
        const char* text;
        const char* code;  // the report of the object that makes no row, if any
    };
    // An empty list, a null entry or an empty name to look up is turned down with a message of its
    // own. An object lacking its name or data fails with the shared "Received empty record for
    // upsert", so its log code tells the reason. `{nullptr}` is a list of one null pointer, not an
    // empty list.
    const Case cases[] = {
        {"no event filters", [](auto& d, auto e) { return d.updateEventFilters({}, e); },
         "Received empty event filters to update", nullptr},
        {"a null event filter", [](auto& d, auto e) { return d.updateEventFilters({nullptr}, e); },
         "Received unknown data type to update event filter", nullptr},
        {"an unnamed event filter", [](auto& d, auto e) { return d.updateEventFilters({eventFilter(1, 1, "")}, e); },
         "Received empty record for upsert", "I-ZUD012027"},
        {"an event filter without data",
         [](auto& d, auto e) { return d.updateEventFilters({eventFilter(1, 1, "e", {})}, e); },
         "Received empty record for upsert", "I-ZUD012028"},
        {"no property filters", [](auto& d, auto e) { return d.updatePropertyFilters({}, e); },
         "Received empty property filters to update", nullptr},
        {"a null property filter", [](auto& d, auto e) { return d.updatePropertyFilters({nullptr}, e); },
         "Received unknown data type to update property filter", nullptr},
        {"an unnamed property filter",
         [](auto& d, auto e) { return d.updatePropertyFilters({propertyFilter(1, 1, "")}, e); },
         "Received empty record for upsert", "I-ZUD012031"},
        {"no results", [](auto& d, auto e) { return d.updateFilterResults({}, e); },
         "Received empty filter results to update", nullptr},
        {"a null result", [](auto& d, auto e) { return d.updateFilterResults({nullptr}, e); },
         "Received unknown data type to update filter result", nullptr},
        {"a result without current data",
         [](auto& d, auto e) { return d.updateFilterResults({result(1, std::nullopt, Data{1})}, e); },
         "Received empty record for upsert", "I-ZUD012035"},
        {"no results to delete", [](auto& d, auto e) { return d.deleteFilterResults({}, e); },
         "Received empty filter results to delete", nullptr},
        {"a null result to delete", [](auto& d, auto e) { return d.deleteFilterResults({nullptr}, e); },
         "Received unknown type to delete filter result", nullptr},
        {"no event filters to delete", [](auto& d, auto e) { return d.deleteEventFiltersForTesting({}, e); },
         "Received empty event filters to delete", nullptr},
        {"a null property filter to delete",
         [](auto& d, auto e) { return d.deletePropertyFiltersForTesting({nullptr}, e); },
         "Received unknown type to delete property filter", nullptr},
        {"an empty event name", [](auto& d, auto e) { return bool(d.eventFiltersForEventName("", e)); },
         "Received empty event name for getting event filters", nullptr},
        {"an empty property name", [](auto& d, auto e) { return bool(d.propertyFiltersForPropertyName("", e)); },
         "Received empty property name for getting property filters", nullptr},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Log and error start fresh for each case, so neither the count of 1 nor the error code
        // can come from the case before.
        log_.clear();
        foundation::Error error;
        auto table = filterTable();
        EXPECT_FALSE(test.call(table, &error));
        EXPECT_EQ(error.code, 1);
        EXPECT_EQ(description(error), test.text);
        if (test.code) {
            settle();
            EXPECT_EQ(logged(test.code), 1u);
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM event_filters; SELECT count(*) FROM property_filters;"
                  "SELECT count(*) FROM audience_filter_values;"),
              "0\n0\n0\n");

    // Nothing at all, or an empty row, is no object either.
    for (auto [made, code] : {std::pair{bool(DAVDictionaryFromEventFilter(nullptr)), "I-ZUD012026"},
                              {bool(DAVDictionaryFromPropertyFilter(nullptr)), "I-ZUD012030"},
                              {bool(DAVDictionaryFromFilterResult(nullptr)), "I-ZUD012034"},
                              {bool(DAVEventFilterFromDictionary({})), "I-ZUD012025"},
                              {bool(DAVPropertyFilterFromDictionary({})), "I-ZUD012029"},
                              {bool(DAVFilterResultFromDictionary({})), "I-ZUD012033"}}) {
        // The braced list is evaluated in full before the first pass, so all six conversions have
        // already run by now. Their codes differ, so each must be counted once although the log is
        // not cleared between passes.
        EXPECT_FALSE(made) << code;
        settle();
        EXPECT_EQ(logged(code), 1u) << code;
    }
}

TEST_F(DAVDatabaseFiltersTest, EmptyPreviousResultsAreStoredAsNullAndResultsGoByAudience) {
    // Audience 5 has empty previous results and audience 8 none at all; both end up as NULL, while
    // the one byte of audience 6 stays a blob.
    ASSERT_TRUE(filterTable().updateFilterResults(
        {result(5, Data{1, 2}, Data{}), result(6, Data{3}, Data{4}), result(8, Data{5}, std::nullopt)}, nullptr));
    EXPECT_EQ(sql("SELECT audience_id, hex(current_results), typeof(previous_results) FROM audience_filter_values "
                  "ORDER BY audience_id;"),
              "5|0102|null\n6|03|blob\n8|05|null\n");

    auto five = filterTable().filterResultForAudienceID(5, nullptr);
    ASSERT_TRUE(five);
    EXPECT_EQ(five->currentResults(), (Data{1, 2}));
    // Written as empty, read back as absent: the round trip does not keep the difference.
    EXPECT_EQ(five->previousResults(), std::nullopt);
    foundation::Error error;
    EXPECT_EQ(filterTable().filterResultForAudienceID(7, &error), nullptr);
    EXPECT_FALSE(error);

    auto all = filterTable().allFilterResults(nullptr);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ(all->at(6)->previousResults(), (Data{4}));

    // Rows are picked by audience ID alone: the data given for 5 differs from the stored 0102, and
    // naming 5 twice does no harm. Audience 6 is not named and stays.
    ASSERT_TRUE(filterTable().deleteFilterResults(
        {result(5, Data{1}, {}), result(8, Data{1}, {}), result(5, Data{1}, {})}, nullptr));
    EXPECT_EQ(sql("SELECT audience_id FROM audience_filter_values;"), "6\n");
}

TEST_F(DAVDatabaseFiltersTest, AudienceIDsAndSessionScopedFiltersCoverBothTables) {
    ASSERT_TRUE(filterTable().updateEventFilters(
        {eventFilter(1, 1, "e", {1}, true), eventFilter(1, 2, "e"), eventFilter(2, 5, "e", {1}, true)}, nullptr));
    ASSERT_TRUE(filterTable().updatePropertyFilters({propertyFilter(2, 3, "p", {1}, true), propertyFilter(3, 4, "p")},
                                                    nullptr));
    auto audiences = filterTable().allAudienceIDs(nullptr);
    ASSERT_TRUE(audiences);
    EXPECT_THAT(*audiences, UnorderedElementsAre(1, 2, 3));
    auto scoped = filterTable().allSessionScopedFilters(nullptr);
    ASSERT_TRUE(scoped);
    // Audience 3 has just one filter, which is not session scoped, and so gets no entry. Audience
    // 2 gathers filter 5 from the event table and filter 3 from the property table.
    ASSERT_EQ(scoped->size(), 2u);
    EXPECT_THAT(scoped->at(1), ElementsAre(1));
    EXPECT_THAT(scoped->at(2), UnorderedElementsAre(3, 5));

    // The name "x" differs from the stored "e": rows are matched by audience and filter ID
    // together. Filter 2 of audience 1 is not in the list and remains.
    ASSERT_TRUE(filterTable().deleteEventFiltersForTesting({eventFilter(1, 1, "x"), eventFilter(2, 5, "x")}, nullptr));
    EXPECT_EQ(sql("SELECT audience_id, filter_id FROM event_filters;"), "1|2\n");

    // A key that is no number, written from outside, fails the whole list of audiences.
    sql("INSERT INTO property_filters (audience_id, filter_id, property_name, data) VALUES ('none', 9, 'p', x'01');");
    foundation::Error error;
    // SQLite keeps text that does not read as a number even in an INTEGER column. The good rows
    // still hold audiences 1, 2 and 3, but no partial list is returned.
    EXPECT_EQ(filterTable().allAudienceIDs(&error), std::nullopt);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(description(error), "Received nil audience ID for querying all audience IDs");
}

TEST_F(DAVDatabaseFiltersTest, AChainOfTermsBeyondTheExpressionDepthFailsWithTheStoresError) {
    std::vector<std::shared_ptr<DAVEventFilter>> filters;
    for (int32_t i = 0; i < 1200; ++i) filters.push_back(eventFilter(1, i, "e"));
    ASSERT_TRUE(database_->performTransaction([&] { return filterTable().updateEventFilters(filters, nullptr); }));
    foundation::Error error;
    // SQLite limits the depth of an expression, by default to 1,000, and a chain of 1,200 terms
    // goes past it. The error has code 3, not the 1 of refused arguments, and the failed delete
    // must remove nothing.
    EXPECT_FALSE(filterTable().deleteEventFiltersForTesting(filters, &error));
    EXPECT_EQ(error.code, 3);
    EXPECT_EQ(sql("SELECT count(*) FROM event_filters;"), "1200\n");
    // Keeps the first 500 filters, IDs 0 to 499, a chain short enough to run: 1200 - 500 = 700
    // rows remain.
    filters.resize(500);
    EXPECT_TRUE(filterTable().deleteEventFiltersForTesting(filters, nullptr));
    EXPECT_EQ(sql("SELECT count(*) FROM event_filters;"), "700\n");
}

TEST_F(DAVDatabaseFiltersTest, AFilterRowFromBeforeTheSessionColumnIsNotSessionScoped) {
    // SetUp() has already made a file with the current tables. The database is let go before its
    // file is removed, so that the program can create the older table at the same path.
    database_.reset();
    std::filesystem::remove(path_);
    sql("CREATE TABLE property_filters ( audience_id INTEGER NOT NULL, filter_id INTEGER NOT NULL, property_name TEXT "
        "NOT NULL, data BLOB NOT NULL, PRIMARY KEY (audience_id, filter_id));"
        "INSERT INTO property_filters VALUES (4, 1, 'level', x'0a');");
    // Opening adds the missing column; a row that was there before has NULL in it, neither 0 nor
    // 1.
    database_ = openDatabase();
    ASSERT_TRUE(database_);
    EXPECT_EQ(sql("SELECT typeof(session_scoped) FROM property_filters;"), "null\n");
    auto filters = filterTable().propertyFiltersForPropertyName("level", nullptr);
    ASSERT_TRUE(filters);
    ASSERT_EQ(filters->size(), 1u);
    // NULL has to read as false in the object and must not match the query for session-scoped
    // filters.
    EXPECT_FALSE(filters->front()->isSessionScoped());
    auto scoped = filterTable().allSessionScopedFilters(nullptr);
    ASSERT_TRUE(scoped);
    EXPECT_TRUE(scoped->empty());
}

}  // namespace
}  // namespace vedtest::measurement
