/*
 * Checks how purchase events add up to one lifetime total per currency, kept as an integer user
 * property named "_ltv_" plus the currency, in millionths of a unit. Events go through the real
 * engine: log() hands one over and waits for the work to finish, after which the totals are read
 * from the user attributes table and the events counted with SQL. Some tests plant properties
 * directly in the table to reach states that would take many purchases. Set times come from the
 * test's clock, so it has to be advanced between purchases wherever their age matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/tests/EngineFixture.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVLifetimeValueTest : public EngineFixture {
protected:
    // A leading underscore makes the event an internal one of origin "auto"; other names are
    // logged as the app's own. finishWork lets callers read the database straight after.
    void log(const std::string& name, foundation::Dictionary parameters) {
        engine_->logEvent(
            {DAVEvent::initWithOrigin(Value(name.starts_with("_") ? "auto" : "app"), !name.starts_with("_"),
                                      Value(name), clock().now(), 0, std::move(parameters))});
        finishWork();
    }
    // The value is in whole currency units here, so 1 adds 1000000 to the total, whereas "_iap"
    // values are already in micros.
    void purchase(const char* currency, double value) {
        log("ecommerce_purchase", {{"currency", Value(currency)}, {"value", Value(value)}});
    }
    // Every stored user property, internal ones included: name → integer value.
    std::map<std::string, int64_t> userProperties() {
        std::map<std::string, int64_t> found;
        // The table is read on the worker queue, where the engine does its own database work. A
        // failed read gives an empty map.
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            auto all = DAVUserAttributesTable(*engine_->database()).userAttributesIncludingInternal(true, nullptr);
            for (const auto& attribute : all.value_or(std::vector<std::shared_ptr<DAVUserAttribute>>())) {
                if (attribute->name() == "_fot") continue;  // the installation opened before
                found[attribute->name()] = attribute->value()->int64Value();
            }
        });
        return found;
    }
    size_t storedEvents(const std::string& name) {
        return std::stoul(sql("SELECT count(*) FROM raw_events WHERE name='" + name + "';"));
    }
    void setUserProperty(const std::string& origin, const std::string& name, DAVValueRef value) {
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            auto attribute = DAVUserAttribute::initWithOrigin(origin, name, std::move(value), clock().now());
            // A failed assertion leaves only this block, not the calling test.
            ASSERT_TRUE(DAVUserAttributesTable(*engine_->database()).updateUserAttribute(attribute.get(), nullptr));
        });
    }
};

TEST_F(DAVLifetimeValueTest, TheRecorderIsRegisteredAtLoad) {
    auto event = DAVEvent::initWithOrigin(Value("auto"), false, Value("_iap"), 0, 0, {});
    EXPECT_TRUE(DAVLifetimeValueRecorder::isPurchaseEvent(*event));
    auto other = DAVEvent::initWithOrigin(Value("app"), true, Value("purchase"), 0, 0, {});
    EXPECT_FALSE(DAVLifetimeValueRecorder::isPurchaseEvent(*other));
}

// Purchases one after the other, each with the USD total after it, whether the event is
// stored and the message it logs.
TEST_F(DAVLifetimeValueTest, PurchasesAddMicrosPerCurrencyOrAreRefusedAsTheirInputsSay) {
    start();
    struct Case {
        const char* name;
        Value currency;
        Value value;
        int64_t usdTotal;
        bool stored;
        const char* code;
    };
    // The order matters, as each total builds on the one before: 9.99 gives 9990000 and the "_iap"
    // doubles it to 19980000. Then 2.5 micros round to 3 and are taken off again, and 2.7 micros
    // are cut to 2 and taken off again. A bad currency or a value that is no number leaves the
    // total alone but still stores the event; an amount out of range loses the event too, as 1e13
    // units are 1e19 micros, above the 64-bit maximum of about 9.22e18.
    const Case cases[] = {
        {"ecommerce_purchase", Value("usd"), Value(9.99), 9990000, true, nullptr},
        {"_iap", Value("USD"), Value(int64_t(9990000)), 19980000, true, nullptr},
        {"ecommerce_purchase", Value("USD"), Value(2.5e-6), 19980003, true, nullptr},   // half away from zero
        {"ecommerce_purchase", Value("USD"), Value(-2.5e-6), 19980000, true, nullptr},  // negatives lower it
        {"_iap", Value("USD"), Value(2.7), 19980002, true, nullptr},                    // truncated
        {"_iap", Value("USD"), Value(-2.7), 19980000, true, nullptr},
        {"ecommerce_purchase", Value("US"), Value(1.0), 19980000, true, "I-ZUD022000"},
        {"ecommerce_purchase", Value("EURO"), Value(1.0), 19980000, true, "I-ZUD022000"},
        {"ecommerce_purchase", Value("U-D"), Value(1.0), 19980000, true, "I-ZUD022000"},  // no property name
        {"ecommerce_purchase", Value(), Value(1.0), 19980000, true, "I-ZUD022000"},
        {"ecommerce_purchase", Value("USD"), Value("9.99"), 19980000, true, "I-ZUD022001"},
        {"_iap", Value("USD"), Value(), 19980000, true, "I-ZUD022001"},
        {"ecommerce_purchase", Value("USD"), Value(1e13), 19980000, false, "I-ZUD022002"},
        {"_iap", Value("USD"), Value(1e19), 19980000, false, "I-ZUD022002"},
        {"_iap", Value("USD"), Value(std::nan("")), 19980000, false, "I-ZUD022002"},
        {"purchase", Value("USD"), Value(1.0), 19980000, true, nullptr},  // not a purchase event
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.currency.stringOr("(none)") + " " + c.value.description());
        // Events and log messages pile up over the cases, and names and codes recur, so each case
        // is judged by the difference it makes.
        const size_t before = storedEvents(c.name);
        const size_t codeBefore = c.code ? logged(c.code) : 0;
        foundation::Dictionary parameters;
        // A null in the table of cases means that the parameter is left out altogether.
        if (!c.currency.isNull()) parameters["currency"] = c.currency;
        if (!c.value.isNull()) parameters["value"] = c.value;
        log(c.name, parameters);
        EXPECT_EQ(userProperties()["_ltv_USD"], c.usdTotal);
        EXPECT_EQ(storedEvents(c.name) - before, c.stored ? 1u : 0u);
        if (c.code) {
            EXPECT_EQ(logged(c.code) - codeBefore, 1u);
        }
    }
    EXPECT_EQ(userProperties().size(), 1u) << "no other currency was recorded";
}

TEST_F(DAVLifetimeValueTest, ANewCurrencyPastTheLimitEvictsOnlyTheOneSetLongestAgo) {
    start();
    // The name is chosen to resemble a total: in an SQL LIKE pattern an underscore matches any
    // character, so an unescaped "_ltv_%" would take this property in as well.
    setUserProperty("app", "altv_count", DAVValue::initWithInt64(7));  // public: no lifetime value
    for (const char* currency : {"USD", "EUR", "GBP"}) {
        purchase(currency, 1);
        clock().advance(10);
    }
    purchase("JPY", 1);  // the fourth: with altv_count counted it would evict USD
    clock().advance(10);
    purchase("USD", 1);  // tracked: deletes nothing, and is now the newest
    clock().advance(10);
    EXPECT_EQ(userProperties(), (std::map<std::string, int64_t>{{"_ltv_USD", 2000000},
                                                                {"_ltv_EUR", 1000000},
                                                                {"_ltv_GBP", 1000000},
                                                                {"_ltv_JPY", 1000000},
                                                                {"altv_count", 7}}));
    // The fifth currency meets the limit of four. USD was set first but renewed at 40 seconds, so
    // EUR, set at 10, is now the oldest and goes.
    purchase("CHF", 1);
    EXPECT_EQ(userProperties(), (std::map<std::string, int64_t>{{"_ltv_USD", 2000000},
                                                                {"_ltv_GBP", 1000000},
                                                                {"_ltv_JPY", 1000000},
                                                                {"_ltv_CHF", 1000000},
                                                                {"altv_count", 7}}));

    // A lowered limit shrinks the set by one currency per new one.
    takeSettings({{"measurement.lifetimevalue.max_currency_tracked", "2"}});
    clock().advance(10);
    // Four currencies are tracked against a limit of two, yet only GBP, set at 20 seconds, makes
    // way. USD, JPY, CHF and SEK remain and, with altv_count, make five properties.
    purchase("SEK", 1);
    auto left = userProperties();
    EXPECT_EQ(left.size(), 5u);
    EXPECT_FALSE(left.count("_ltv_GBP"));
    EXPECT_TRUE(left.count("_ltv_SEK"));
}

TEST_F(DAVLifetimeValueTest, ATotalThatWouldLeaveTheSixtyFourBitRangeIsRefusedAndKept) {
    start();
    // This is 2^63 - 1000000, so adding 1000000 passes the maximum by exactly one, while 999999
    // lands on it.
    const int64_t nearMaximum = std::numeric_limits<int64_t>::max() - 999999;
    setUserProperty("auto", "_ltv_USD", DAVValue::initWithInt64(nearMaximum));
    log("_iap", {{"currency", Value("USD")}, {"value", Value(int64_t(1000000))}});  // the sum reaches 2^63
    EXPECT_EQ(userProperties()["_ltv_USD"], nearMaximum);
    EXPECT_EQ(storedEvents("_iap"), 0u);
    EXPECT_EQ(logged("I-ZUD022002"), 1u);
    EXPECT_EQ(logged("I-ZUD023053"), 1u);
    // The largest amount that still fits is accepted, which also shows that the refusal left the
    // total usable.
    log("_iap", {{"currency", Value("USD")}, {"value", Value(int64_t(999999))}});
    EXPECT_EQ(userProperties()["_ltv_USD"], std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace vedtest::measurement
