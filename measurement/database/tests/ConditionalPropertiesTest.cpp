/*
 * Checks the table of conditional user properties: how a record maps to a row and back, which
 * records its queries pick, and which writes it refuses. The clock stands at kNow and timestamps
 * are offsets from it, so the outcome of a time query follows from the numbers in the test.
 * Records come from property(), still waiting for their event, or active(), already triggered.
 * Corrupt events and a full table are made from outside with the `sqlite3` program.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/database/DAVConditionalPropertiesTable.h"
#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/foundation/tests/UploadMessages.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using ::testing::UnorderedElementsAreArray;

constexpr double kNow = 1700000000;

class DAVDatabaseConditionalPropertiesTest : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        clock().setNow(kNow);
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    static std::shared_ptr<DAVEvent> event(const char* name) {
        return DAVEvent::initWithOrigin(Value("app"), false, Value(name), kNow, 0, {{"level", Value(3)}});
    }
    // A record waiting since `created` for "level_up" for `timeout` seconds, to live `ttl` seconds.
    static DAVConditionalUserProperty property(const std::string& name, double created, double timeout = 10,
                                               double ttl = 100) {
        DAVConditionalUserProperty property;
        property.setName(name);
        property.setOrigin("app");
        property.setValue(DAVValue::initWithString("gold"));
        property.setTriggerEventName("level_up");
        property.setCreationTimestamp(created);
        property.setTriggerTimeout(timeout);
        property.setTimeToLive(ttl);
        return property;
    }
    // Created one second before it was triggered. The time-out stays at 10, so a record triggered
    // longer ago than that shows that an active one no longer times out.
    static DAVConditionalUserProperty active(const std::string& name, double triggered, double ttl) {
        auto record = property(name, triggered - 1, 10, ttl);
        record.setActive(true);
        record.setTriggeredTimestamp(triggered);
        return record;
    }
    void store(const DAVConditionalUserProperty& record) {
        foundation::Error error;
        ASSERT_TRUE(propertyTable().updateConditionalUserProperty(&record, &error)) << description(error);
    }
    // An absent result gives no names, just as an empty one does, so a test that must tell them
    // apart checks the optional itself.
    static std::vector<std::string> names(
        const std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>>& records) {
        std::vector<std::string> names;
        for (const auto& record : records.value_or(std::vector<std::shared_ptr<DAVConditionalUserProperty>>{})) {
            names.push_back(record->name());
        }
        return names;
    }

    ScopedUploadMessageClasses messages_;
    DAVConditionalPropertiesTable propertyTable() { return DAVConditionalPropertiesTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseConditionalPropertiesTest, ARecordsCopySharesNoEvent) {
    auto original = property("p", kNow);
    original.setTriggeredEvent(event("reward"));
    auto copy = original.copy();
    ASSERT_TRUE(copy->triggeredEvent());
    // The change goes through the copy's event. Were the event shared, the original would turn
    // realtime as well.
    copy->triggeredEvent()->setRealtime(true);
    EXPECT_TRUE(copy->triggeredEvent()->isRealtime());
    EXPECT_FALSE(original.triggeredEvent()->isRealtime());
    EXPECT_EQ(copy->name(), "p");
    EXPECT_EQ(copy->value()->stringValue(), "gold");
    EXPECT_EQ(copy->triggerTimeout(), 10);
}

TEST_F(DAVDatabaseConditionalPropertiesTest, ARowHoldsEveryFieldAndReadsBack) {
    // Triggered at kNow - 5, hence created at kNow - 6, as read back below. No timed-out event is
    // set, so that column is to stay NULL beside two blobs.
    auto full = active("full", kNow - 5, 60);
    full.setValue(DAVValue::initWithDouble(2.5));
    full.setTriggeredEvent(event("reward"));
    full.setExpiredEvent(event("lapsed"));
    store(full);
    auto bare = property("bare", kNow);
    // An empty trigger name is stored as NULL and read back as an empty string.
    bare.setTriggerEventName("");
    bare.setValue(DAVValue::initWithInt64(4));
    store(bare);
    EXPECT_EQ(sql("SELECT name, origin, typeof(value), value, active, trigger_timeout, time_to_live, "
                  "typeof(trigger_event_name), typeof(triggered_event), typeof(timed_out_event), typeof(expired_event) "
                  "FROM conditional_properties ORDER BY name;"),
              "bare|app|integer|4|0|10.0|100.0|null|null|null|null\n"
              "full|app|real|2.5|1|10.0|60.0|text|blob|null|blob\n");

    auto read = propertyTable().conditionalUserPropertyWithName("full", nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->origin(), "app");
    EXPECT_EQ(read->value()->doubleValue(), 2.5);
    EXPECT_EQ(read->triggerEventName(), "level_up");
    EXPECT_EQ(read->creationTimestamp(), kNow - 6);
    EXPECT_EQ(read->triggeredTimestamp(), kNow - 5);
    EXPECT_TRUE(read->isActive());
    ASSERT_TRUE(read->triggeredEvent());
    EXPECT_EQ(read->triggeredEvent()->name(), "reward");
    EXPECT_EQ(read->timedOutEvent(), nullptr);
    EXPECT_EQ(read->expiredEvent()->name(), "lapsed");
    auto unnamed = propertyTable().conditionalUserPropertyWithName("bare", nullptr);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->triggerEventName(), "");
    EXPECT_EQ(unnamed->value()->int64Value(), 4);

    foundation::Error error;
    // An unknown name is no failure: null comes back with the error left unset.
    EXPECT_EQ(propertyTable().conditionalUserPropertyWithName("none", &error), nullptr);
    EXPECT_FALSE(error);
    ASSERT_TRUE(propertyTable().deleteConditionalUserPropertyWithName("full", nullptr));
    EXPECT_EQ(sql("SELECT name FROM conditional_properties;"), "bare\n");
}

TEST_F(DAVDatabaseConditionalPropertiesTest, TimeConditionsUseAbsoluteDistancesFromNow) {
    struct Case {
        const char* what;
        DAVConditionalUserProperty record;
        bool timedOut, triggered, expired;
    };
    // A waiting record times out when its distance from now exceeds its time-out, and can be
    // triggered up to and including it: 11 > 10 times out, 10 does not. The distance has no sign,
    // so a creation 11 seconds ahead times out too. An active record does neither; it expires when
    // its trigger lies further away than its time to live: 101 > 100 expires, 11 does not.
    const Case cases[] = {
        {"waiting one second past its time-out", property("late", kNow - 11), true, false, false},
        {"waiting exactly its time-out", property("edge", kNow - 10), false, true, false},
        {"created in the future, past its time-out", property("ahead", kNow + 11), true, false, false},
        {"active past its time-out", active("kept", kNow - 11, 100), false, false, false},
        {"active past its time to live", active("gone", kNow - 101, 100), false, false, true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // The table holds one record at a time, deleted at the end of the pass, so each query can
        // answer with that name or with nothing.
        store(test.record);
        const std::vector<std::string> one{test.record.name()}, none;
        EXPECT_EQ(names(propertyTable().timedOutConditionalUserPropertiesWithError(nullptr)),
                  test.timedOut ? one : none);
        EXPECT_EQ(names(propertyTable().triggeredConditionalUserPropertiesWithEventName("level_up", nullptr)),
                  test.triggered ? one : none);
        EXPECT_EQ(names(propertyTable().expiredConditionalUserPropertiesWithError(nullptr)), test.expired ? one : none);
        ASSERT_TRUE(propertyTable().deleteConditionalUserPropertyWithName(test.record.name(), nullptr));
    }
    // This record would be triggered by "level_up", so the empty answer for "other" comes from the
    // event name alone.
    store(property("edge", kNow - 10));
    EXPECT_TRUE(names(propertyTable().triggeredConditionalUserPropertiesWithEventName("other", nullptr)).empty());
    foundation::Error error;
    // An empty argument is refused with an absent list, unlike a query that matches nothing. Both
    // refusals fill the same error object, so the second message must replace the first.
    EXPECT_EQ(propertyTable().triggeredConditionalUserPropertiesWithEventName("", &error), std::nullopt);
    EXPECT_EQ(description(error), "Received nil/empty event name for querying triggered conditional user properties");
    EXPECT_EQ(propertyTable().conditionalUserPropertiesWithCondition("", {}, &error), std::nullopt);
    EXPECT_EQ(description(error), "Received empty condition for querying a conditional user property");
}

TEST_F(DAVDatabaseConditionalPropertiesTest, PrefixAndOriginMatchAsSqlitesLike) {
    store(property("level", kNow));
    store(property("LEVEL_2", kNow));
    auto other = property("other", kNow);
    other.setOrigin("auto");
    store(other);
    struct Case {
        std::optional<std::string> prefix, origin;
        std::vector<std::string> found;
    };
    // SQLite's LIKE ignores ASCII case, and `_` stands for exactly one character. So "l_v" fits
    // the start of both level names, while "level_" needs a character after "level" and passes
    // over the name that ends there. When prefix and origin are both given, both must match; an
    // absent one does not restrict.
    const Case cases[] = {
        {std::nullopt, std::nullopt, {"level", "LEVEL_2", "other"}},
        {"lev", std::nullopt, {"level", "LEVEL_2"}},
        {"l_v", std::nullopt, {"level", "LEVEL_2"}},
        {"level_", std::nullopt, {"LEVEL_2"}},
        {std::nullopt, "AUTO", {"other"}},
        {"lev", "app", {"level", "LEVEL_2"}},
        {"oth", "app", {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.prefix.value_or("-") + " " + test.origin.value_or("-"));
        auto found = propertyTable().conditionalUserPropertiesWithPrefix(test.prefix, test.origin, nullptr);
        // names() would turn a failed query into an empty list, which is just what the last case
        // expects.
        ASSERT_TRUE(found);
        EXPECT_THAT(names(found), UnorderedElementsAreArray(test.found));
    }
}

TEST_F(DAVDatabaseConditionalPropertiesTest, ARowWithACorruptEventIsLeftOutOfEveryQuery) {
    // Both records were triggered 200 seconds ago and live 100, so both have expired; the bad blob
    // is the one reason for `broken` to be missing from the lists.
    auto broken = active("broken", kNow - 200, 100);
    broken.setExpiredEvent(event("lapsed"));
    store(broken);
    store(active("sound", kNow - 200, 100));
    sql("UPDATE conditional_properties SET expired_event = x'0a05ff' WHERE name = 'broken';");

    EXPECT_EQ(names(propertyTable().expiredConditionalUserPropertiesWithError(nullptr)),
              std::vector<std::string>{"sound"});
    EXPECT_EQ(names(propertyTable().conditionalUserPropertiesWithPrefix(std::nullopt, std::nullopt, nullptr)),
              std::vector<std::string>{"sound"});
    foundation::Error error;
    EXPECT_EQ(propertyTable().conditionalUserPropertyWithName("broken", &error), nullptr);
    // Asked for by name, the corrupt row gives null with an error, unlike a name that has no row.
    EXPECT_EQ(error.code, 2);
    settle();
    EXPECT_EQ(logged("I-ZUD012038"), 3u);

    // The blobs are read triggered first: a bad one there is the one reported.
    sql("UPDATE conditional_properties SET triggered_event = 'text' WHERE name = 'broken';");
    // The expired blob is still corrupt, so both are bad now and the reported code shows which one
    // was met first.
    EXPECT_EQ(propertyTable().conditionalUserPropertyWithName("broken", nullptr), nullptr);
    settle();
    EXPECT_EQ(logged("I-ZUD012036"), 1u);
}

TEST_F(DAVDatabaseConditionalPropertiesTest, WritesRefuseRecordsThatMakeNoRowAndNewNamesInAFullTable) {
    // Each of the three records lacks one thing that a row needs: a name, an origin or a value.
    // The error is the same for all of them, so the log code tells which was missing.
    auto unnamed = property("", kNow);
    auto noOrigin = property("p", kNow);
    noOrigin.setOrigin("");
    auto noValue = property("p", kNow);
    noValue.setValue(nullptr);
    for (auto [record, code] :
         {std::pair{&unnamed, "I-ZUD012040"}, {&noOrigin, "I-ZUD012041"}, {&noValue, "I-ZUD012042"}}) {
        foundation::Error error;
        EXPECT_FALSE(propertyTable().updateConditionalUserProperty(record, &error)) << code;
        EXPECT_EQ(error.code, 2);
        EXPECT_EQ(description(error), "Failed to insert/update unknown data type");
        settle();
        EXPECT_EQ(logged(code), 1u);
    }
    EXPECT_FALSE(DAVDictionaryFromConditionalUserProperty(nullptr));
    settle();
    EXPECT_EQ(logged("I-ZUD012039"), 1u);

    // Fills the table from outside with p1 to p1000, each holding its number as its value.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO conditional_properties (name, origin, value, creation_timestamp, active, trigger_timeout, "
        "triggered_timestamp, time_to_live) SELECT 'p' || i, 'app', i, 0, 0, 1, 0, 1 FROM n;");
    foundation::Error error;
    // p0 is not among the stored names, so it would be row 1,001 and is refused. p7 is, so its
    // write replaces a row and passes even in a full table.
    auto newcomer = property("p0", kNow);
    EXPECT_FALSE(propertyTable().updateConditionalUserProperty(&newcomer, &error));
    EXPECT_EQ(description(error), "Failed to insert data type. Table is full");
    auto replacement = property("p7", kNow);
    store(replacement);
    // Still 1,000 rows; the one "gold" is p7, whose value had been 7.
    EXPECT_EQ(sql("SELECT count(*), sum(value = 'gold') FROM conditional_properties;"), "1000|1\n");
}

}  // namespace
}  // namespace vedtest::measurement
