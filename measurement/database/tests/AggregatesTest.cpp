// Event aggregates and user properties: public counts, the row limit, NULL add-ons, rows
// that make no object, value kinds, refused properties, the public selection and the
// lifetime values.

#include <gtest/gtest.h>

#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/database/tests/DatabaseFixture.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// Each test works on one database opened in SetUp, reaching it both through the table classes and
// through raw SQL. The SQL plants rows that the classes would not write and reads columns without
// their conversions, so writing and reading are checked apart from each other. The state lives in
// the database: the table objects are made anew for each call and see whatever earlier calls or
// SQL left there. The steps inside a test therefore build on one another, and the expected counts
// depend on their order.
class DAVDatabaseAggregatesTest : public DatabaseFixture {
protected:
    // The base fixture is set up before the database is opened. A failed ASSERT here keeps the
    // test body from running, so the tests use database_ without checking it.
    void SetUp() override {
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    bool setProperty(const std::string& name, DAVValueRef value, double setTime = 1700000000,
                     const std::string& origin = "app", foundation::Error* error = nullptr) {
        // Made directly: the model refuses some of what the database must refuse itself.
        DAVUserAttribute attribute(origin, name, std::move(value), setTime);
        return propertyTable().updateUserAttribute(&attribute, error);
    }
    // A failed query reads as an empty list, so it shows up as a mismatch with the expected names
    // instead of a crash.
    std::vector<std::string> names(const std::optional<std::vector<std::shared_ptr<DAVUserAttribute>>>& attributes) {
        std::vector<std::string> found;
        for (const auto& attribute : attributes.value_or(std::vector<std::shared_ptr<DAVUserAttribute>>{})) {
            found.push_back(attribute->name());
        }
        return found;
    }

    DAVEventAggregatesTable eventTable() { return DAVEventAggregatesTable(*database_); }
    DAVUserAttributesTable propertyTable() { return DAVUserAttributesTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

TEST_F(DAVDatabaseAggregatesTest, AggregatesAreWrittenWholeAndNullAddOnsReadAsTheirDefaults) {
    // Two of the three names begin with an underscore, which is why the public count below is 1.
    for (const char* name : {"purchase", "_s", "_e"}) {
        // The three counts are lifetime, current bundle and current session, as the row read back
        // for _s shows: 3, 2 and, in its last column, 1.
        auto aggregates = DAVEventAggregates::initWithName(name, 3, 2, 1, 1700000000.5);
        aggregates->setLastSampledComplexEventID(77);
        aggregates->setLastSamplingRate(4);
        aggregates->setLastExemptFromSampling(true);
        aggregates->setLastBundledDay(19675);
        aggregates->setLastBundledTimestamp(1700000001.5);
        ASSERT_TRUE(eventTable().updateEventAggregates(aggregates.get(), nullptr));
    }
    EXPECT_EQ(eventTable().publicEventCount(nullptr), 1);
    EXPECT_EQ(sql("SELECT name, lifetime_count, current_bundle_count, last_fire_timestamp, last_bundled_timestamp, "
                  "last_sampled_complex_event_id, last_sampling_rate, last_exempt_from_sampling, last_bundled_day, "
                  "current_session_count FROM events WHERE name = '_s';"),
              "_s|3|2|1700000000.5|1700000001.5|77|4|1|19675|1\n");

    // No setter is called this time, so the earlier sampled ID 77 and rate 4 would survive if the
    // update merged into the old row. NULL and the default rate 1 show that the row was replaced.
    auto replaced = DAVEventAggregates::initWithName("_s", 4, 0, 0, 1700000002.0);
    ASSERT_TRUE(eventTable().updateEventAggregates(replaced.get(), nullptr));
    EXPECT_EQ(
        sql("SELECT ifnull(last_sampled_complex_event_id, 'NULL'), last_sampling_rate FROM events WHERE name = '_s';"),
        "NULL|1\n");

    // Before this the session counts are 1 for purchase, 0 for the replaced _s and 1 for _e, so a
    // sum of 0 is not already true.
    ASSERT_TRUE(eventTable().clearCurrentSessionCounts(nullptr));
    EXPECT_EQ(sql("SELECT sum(current_session_count) FROM events;"), "0\n");

    // A row from before the add-on columns, and rows that make no object.
    sql("INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('_old', 5, 6, "
        "7.5);"
        "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('bad name!', 1, "
        "1, 1);"
        "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) VALUES ('_neg', -1, 1, "
        "1);");
    // The planted row names only four columns; the others must read as 0, false or no ID, except
    // the sampling rate, whose default is 1.
    auto old = eventTable().eventAggregatesWithName("_old", nullptr);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->lifetimeCount(), 5);
    EXPECT_EQ(old->currentSessionCount(), 0);
    EXPECT_EQ(old->lastBundledTimestamp(), 0);
    EXPECT_EQ(old->lastBundledDay(), 0);
    EXPECT_EQ(old->lastSamplingRate(), 1);
    EXPECT_FALSE(old->lastExemptFromSampling());
    EXPECT_FALSE(old->lastSampledComplexEventID());
    // A row that exists but cannot become an object, here for its negative lifetime count, gives
    // null with an error. A name with no row gives null without one, and only the error tells the
    // two apart.
    foundation::Error error;
    EXPECT_FALSE(eventTable().eventAggregatesWithName("_neg", &error));
    EXPECT_EQ(description(error), "Failed to initialize data types from dictionaries");
    // Cleared because the next call is expected to leave it unset, and the previous error would
    // still be there.
    error = {};
    EXPECT_FALSE(eventTable().eventAggregatesWithName("_none", &error));
    EXPECT_FALSE(error);
    // The table holds six rows by now; the badly named one and the negative one are skipped
    // without failing the whole listing.
    auto all = eventTable().allEventAggregates(nullptr);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 4u);  // purchase, _s, _e, _old
}

TEST_F(DAVDatabaseAggregatesTest, AFullTableUpdatesKnownNamesAndRefusesNewOnes) {
    // Each recursive query counts from 1 to 1000, filling the tables to their limit with _e1 to
    // _e1000 and p1 to p1000.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO events (name, lifetime_count, current_bundle_count, last_fire_timestamp) SELECT '_e' || i, 1, 1, "
        "1 "
        "FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO user_attributes (name, set_timestamp, value, origin) SELECT 'p' || i, 1, i, 'app' FROM n;");
    // The name is among the planted ones, so the full table takes the update; _new below would
    // need a further row and is refused.
    EXPECT_TRUE(eventTable().updateEventAggregates(DAVEventAggregates::initWithName("_e7", 9, 9, 9, 9).get(), nullptr));
    foundation::Error error;
    EXPECT_FALSE(
        eventTable().updateEventAggregates(DAVEventAggregates::initWithName("_new", 1, 1, 1, 1).get(), &error));
    EXPECT_EQ(description(error), "Failed to insert data type. Table is full");
    EXPECT_TRUE(setProperty("p7", DAVValue::initWithInt64(8)));
    error = {};
    EXPECT_FALSE(setProperty("fresh", DAVValue::initWithInt64(8), 1, "app", &error));
    EXPECT_EQ(description(error), "Failed to insert data type. Table is full");
    // Both rows were planted with other values, 1 and 7, so 9 and 8 show that the updates were
    // stored.
    EXPECT_EQ(sql("SELECT (SELECT lifetime_count FROM events WHERE name = '_e7'), (SELECT value FROM user_attributes "
                  "WHERE name = 'p7');"),
              "9|8\n");
    // Still 1000: the update replaced its row and the refused name left none behind.
    EXPECT_EQ(eventTable().allEventAggregates(nullptr)->size(), 1000u);
}

TEST_F(DAVDatabaseAggregatesTest, UserPropertiesKeepTheirKindAndEmptyPartsAreRefused) {
    ASSERT_TRUE(setProperty("level", DAVValue::initWithInt64(7)));
    // A whole number held as a double is the telling case: a column with integer or numeric
    // affinity would store 2.0 as an integer, and the property would come back as another kind.
    ASSERT_TRUE(setProperty("score", DAVValue::initWithDouble(2.0)));
    ASSERT_TRUE(setProperty("team", DAVValue::initWithString("red"), 1700000000, "zoza"));
    EXPECT_EQ(sql("SELECT group_concat(name || ':' || typeof(value), ' ') FROM user_attributes;"),
              "level:integer score:real team:text\n");
    EXPECT_TRUE(propertyTable().userAttributeWithName("level", nullptr)->value()->isInt64());
    EXPECT_TRUE(propertyTable().userAttributeWithName("score", nullptr)->value()->isDouble());
    EXPECT_EQ(propertyTable().userAttributeWithName("team", nullptr)->origin(), "zoza");

    struct Refused {
        const char* name;
        DAVValueRef value;
        const char* origin;
        const char* code;
    };
    // Each entry has exactly one empty part. The error text is the same for all three, so the
    // logged code is what identifies the part that was refused.
    const Refused refused[] = {
        {"empty", DAVValue::initWithString(""), "app", "I-ZUD012024"},
        {"origin", DAVValue::initWithInt64(1), "", "I-ZUD012022"},
        {"", DAVValue::initWithInt64(1), "app", "I-ZUD012023"},
    };
    for (const auto& property : refused) {
        // Emptied for each case, so that the single message counted below belongs to this
        // property.
        log_.clear();
        foundation::Error error;
        EXPECT_FALSE(setProperty(property.name, property.value, 1, property.origin, &error)) << property.code;
        EXPECT_EQ(description(error), "Failed to insert/update unknown data type");
        settle();
        EXPECT_EQ(logged(property.code), 1u);
    }
    // The three properties stored at the start are still the only rows, so the refusals wrote
    // nothing.
    EXPECT_EQ(sql("SELECT count(*) FROM user_attributes;"), "3\n");

    // level and score took the default origin app; team was stored under zoza.
    EXPECT_EQ(propertyTable().userAttributeCountForOrigin("app", nullptr), 2);
    EXPECT_EQ(propertyTable().containsUserAttributeWithName("team", nullptr), true);
    ASSERT_TRUE(propertyTable().deleteUserAttributeWithName("team", nullptr));
    // Comparing with false demands an answer: a failed query gives an empty optional, which does
    // not equal false.
    EXPECT_EQ(propertyTable().containsUserAttributeWithName("team", nullptr), false);
    foundation::Error error;
    EXPECT_FALSE(propertyTable().userAttributeCountForOrigin("", &error));
    EXPECT_EQ(description(error), "Received empty user property origin for count query");
    // On an optional, EXPECT_FALSE tests whether there is an answer, not what it says. An empty
    // name must give no answer and an error, where an unknown name gives false.
    EXPECT_FALSE(propertyTable().containsUserAttributeWithName("", &error));
    EXPECT_EQ(description(error), "Received empty user property name for exists query");
}

TEST_F(DAVDatabaseAggregatesTest, PublicSelectionAndLifetimeValues) {
    // altv_count guards the lifetime value lookup: in a LIKE pattern an unescaped underscore
    // matches any character, so _ltv_% would match this name too.
    for (const char* name : {"_x", "vediriri_a", "vazuru_b", "za_c", "user_id", "level", "altv_count"}) {
        ASSERT_TRUE(setProperty(name, DAVValue::initWithInt64(1))) << name;
    }
    // The two set times differ by 100 seconds and the older property is inserted first, so newest
    // first cannot be mistaken for insertion order.
    ASSERT_TRUE(setProperty("_ltv_usd", DAVValue::initWithInt64(100), 1700000000));
    ASSERT_TRUE(setProperty("_LTV_eur", DAVValue::initWithInt64(200), 1700000100));
    sql("INSERT INTO user_attributes VALUES ('_ltv_bad', 1, x'00', 'app');");  // a value that makes no property

    EXPECT_EQ(propertyTable().publicUserAttributeCount(nullptr), 6);  // the rule of the events: no "_"
    // Narrower than the count above: the three names with reserved prefixes and user_id count as
    // public there but are left out here, leaving two of the six.
    EXPECT_EQ(names(propertyTable().userAttributesIncludingInternal(false, nullptr)),
              (std::vector<std::string>{"level", "altv_count"}));
    // Nine of the ten rows, in the order they were inserted; _ltv_bad is skipped because its value
    // makes no property.
    EXPECT_EQ(names(propertyTable().userAttributesIncludingInternal(true, nullptr)),
              (std::vector<std::string>{"_x", "vediriri_a", "vazuru_b", "za_c", "user_id", "level", "altv_count",
                                        "_ltv_usd", "_LTV_eur"}));
    EXPECT_EQ(names(propertyTable().allLifetimeValueUserAttributes(nullptr)),
              (std::vector<std::string>{"_LTV_eur", "_ltv_usd"}));
}

}  // namespace
}  // namespace vedtest::measurement
