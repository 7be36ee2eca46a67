/*
 * Drives the conditional user property controller through the process-wide engine and checks what
 * it leaves in the database. A test stores a property with a trigger, a time-out and a time to
 * live, logs events while moving a virtual clock, then reads back the property's row, the user
 * attribute and the raw events. Apart from the request check, which calls the validation directly,
 * the tests have to start the shared engine first. Setting and logging wait for the engine's
 * pending work, and the reading helpers run on its worker queue, so a test sees the finished state
 * of the step before.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>

#include "measurement/audiences/DAVConditionalUserPropertyValidation.h"
#include "measurement/database/DAVConditionalPropertiesTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "platform/dispatch/Semaphore.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using ConditionalUserProperties = std::vector<std::shared_ptr<DAVConditionalUserProperty>>;

// A stored raw event: its name, time and origin.
struct ConditionalUserPropertyStoredEvent {
    std::string name;
    double timestamp = 0;
    double previousTimestamp = 0;
    std::string origin;
};

class DAVConditionalUserPropertyTest : public EngineFixture {
protected:
    // The controller works on the process's engine, so the test makes that one.
    void startSharedEngine(bool enabled = true) {
        markOpenedBefore();
        DAVMeasurement::initializeSharedInstanceWithAppID(kAppID, enabled, false, {});
        engine_ = DAVMeasurement::sharedInstance();
        ASSERT_TRUE(engine_);
        // The start-up work is finished here, so that what a test stores and counts afterwards
        // comes from its own steps.
        finishWork();
    }
    static std::shared_ptr<DAVConditionalUserPropertyController> controller() {
        return DAVConditionalUserPropertyController::sharedInstance();
    }
    // An event as stored with a request; its origin is not the one it will be logged with.
    std::shared_ptr<DAVEvent> requestEvent(const char* name) {
        // The origin "zoza" and the times 12345 and 678 differ from anything the tests expect in
        // the database. If one of them turned up in a stored event, the controller would have
        // logged the request's copy unchanged instead of giving it the property's origin and the
        // current time.
        return DAVEvent::initWithOrigin(Value("zoza"), true, Value(name), 12345, 678, {{"reason", Value("cup")}});
    }
    // The three events have different names, so the list of stored names tells which path ran:
    // cup_on for a trigger, cup_late for a time-out, cup_off for the end of the time to live. The
    // default durations, 60 and 3600, are far enough apart for a test to pass one without the
    // other.
    std::shared_ptr<DAVConditionalUserProperty> request(DAVValueRef value, const std::string& trigger,
                                                        double timeout = 60, double timeToLive = 3600) {
        auto property = std::make_shared<DAVConditionalUserProperty>();
        // The name that counts is the one passed beside the property in set(); a row called
        // "ignored" would mean that the controller had used this one.
        property->setName("ignored");
        property->setOrigin("app");
        property->setValue(value);
        property->setTriggerEventName(trigger);
        property->setTriggerTimeout(timeout);
        property->setTimeToLive(timeToLive);
        property->setTriggeredEvent(requestEvent("cup_on"));
        property->setTimedOutEvent(requestEvent("cup_late"));
        property->setExpiredEvent(requestEvent("cup_off"));
        return property;
    }
    // The controller hands its work to the engine, so without finishWork() a following row() or
    // stored() could read the tables too early.
    void set(const std::shared_ptr<DAVConditionalUserProperty>& property, const std::string& name = "level") {
        controller()->setConditionalUserProperty(property, name);
        finishWork();
    }
    void log(const char* name) {
        // The event takes the virtual clock's time, so advancing the clock before log() is what
        // makes a property time out or expire.
        engine_->logEvent({DAVEvent::initWithOrigin(Value("app"), true, Value(name), clock().now(), 0, {})});
        finishWork();
    }

    std::vector<ConditionalUserPropertyStoredEvent> stored() {
        std::vector<ConditionalUserPropertyStoredEvent> events;
        // The dispatch is synchronous, which is why the block may fill a local vector by
        // reference. ASSERT_TRUE inside it leaves the block and not the calling test.
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            auto database = engine_->database();
            // Sorting by rowid gives the events in the order they were stored. The tests depend on
            // that to tell whether a triggered or expired event went in before or after the event
            // that caused it.
            auto rows =
                database->sqliteStore()->recordsForQuery("SELECT rowid, * FROM raw_events ORDER BY rowid", {}, nullptr);
            // A query without a result counts as no rows here, so stored() then returns an empty
            // list.
            for (const auto& row : rows.value_or(std::vector<foundation::Dictionary>())) {
                auto data = DAVRawEventsTable::rawEventDataFromDictionary(&row, nullptr);
                ASSERT_TRUE(data);
                const auto& event = data->rawEvent();
                events.push_back({event->name(), event->timestamp(), event->previousTimestamp(), event->origin()});
            }
        });
        return events;
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& event : stored()) names.push_back(event.name);
        return names;
    }
    // Reads the attribute table directly on the worker queue; a null result is how the tests
    // recognise that the user property is not set.
    std::shared_ptr<DAVUserAttribute> userProperty(const std::string& name) {
        std::shared_ptr<DAVUserAttribute> found;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
            "test", [&] { found = DAVUserAttributesTable(*engine_->database()).userAttributeWithName(name, nullptr); });
        return found;
    }
    // Looks at the stored conditional property itself, whether it is still waiting or already
    // active. Null means that no row has this name.
    std::shared_ptr<DAVConditionalUserProperty> row(const std::string& name) {
        std::shared_ptr<DAVConditionalUserProperty> found;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            found = DAVConditionalPropertiesTable(*engine_->database()).conditionalUserPropertyWithName(name, nullptr);
        });
        return found;
    }
};

// Both durations accept 0.001 and 15552000 themselves and refuse values just outside, such as
// 0.0009 and 15552000.5. A time-out out of range is reported under one code and a time to live
// under another.
TEST_F(DAVConditionalUserPropertyTest, TheRequestCheckBoundsBothDurationsForEveryRequest) {
    struct Case {
        const char* origin;
        const char* name;
        double timeout;
        double timeToLive;
        bool valid;
        const char* code;
    };
    // NaN needs its own case because every ordered comparison with it is false, so a check written
    // as "too small or too large" would let it through. A null code marks a refusal for which the
    // test counts no report.
    const Case cases[] = {
        {"app", "level", 0.001, 15552000, true, nullptr},
        {"app", "level", 15552000, 0.001, true, nullptr},
        {"app", "level", 0.0009, 60, false, "I-ZUD011000"},
        {"app", "level", 15552000.5, 60, false, "I-ZUD011000"},
        {"app", "level", std::nan(""), 60, false, "I-ZUD011000"},
        {"app", "level", 60, 0.0009, false, "I-ZUD011001"},
        {"app", "level", 60, 15552000.5, false, "I-ZUD011001"},
        {"", "level", 60, 60, false, nullptr},
        {"app", "a_name_of_twenty_five_chr", 60, 60, false, nullptr},
        {"app", "level-2", 60, 60, false, nullptr},
    };
    for (const auto& c : cases) {
        // Each case runs with a value and with none, since a request without a value is a removal
        // and must pass the same duration checks.
        for (bool removal : {false, true}) {
            SCOPED_TRACE(std::string(c.origin) + " " + c.name + " " + std::to_string(c.timeout) + " " +
                         std::to_string(c.timeToLive) + (removal ? " removal" : ""));
            auto property =
                request(removal ? nullptr : DAVValue::initWithInt64(5), "level_up", c.timeout, c.timeToLive);
            property->setOrigin(c.origin);
            property->setName(c.name);
            // Several cases share a code, and each runs twice, so the total grows through the
            // loop. Only the difference from the count before the call shows that this call
            // reported exactly once.
            const size_t before = c.code ? logged(c.code) : 0;
            EXPECT_EQ(DAVIsValidConditionalUserProperty(*property), c.valid);
            settle();
            if (c.code) {
                EXPECT_EQ(logged(c.code) - before, 1u);
            }
        }
    }
    auto property = request(DAVValue::initWithString(std::string(37, 'x')), "level_up");
    EXPECT_FALSE(DAVIsValidConditionalUserProperty(*property)) << "a value of 37 characters";
}

// With no trigger name the property does not wait: the same set stores it as active, sets the user
// attribute and logs the triggered event.
TEST_F(DAVConditionalUserPropertyTest, AnEmptyTriggerSetsThePropertyAtOnceUnderTheNameArgument) {
    startSharedEngine();
    // The exact comparisons with this time hold because the virtual clock is not moved during the
    // set.
    const double created = clock().now();
    set(request(DAVValue::initWithInt64(5), ""));
    EXPECT_FALSE(row("ignored"));
    auto property = row("level");
    ASSERT_TRUE(property);
    EXPECT_TRUE(property->isActive());
    EXPECT_EQ(property->creationTimestamp(), created);
    EXPECT_EQ(property->triggeredTimestamp(), created);
    auto attribute = userProperty("level");
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->value()->int64Value(), 5);
    EXPECT_EQ(attribute->lastSetTimestamp(), created);
    EXPECT_EQ(attribute->origin(), "app");
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "cup_on");
    EXPECT_EQ(events[0].timestamp, created);
    // The request's event carried 678 as its previous time; the logged one starts without one.
    EXPECT_EQ(events[0].previousTimestamp, 0);
    EXPECT_EQ(events[0].origin, "app") << "the property's origin, not the stored event's";
}

// Follows one property through its whole life: waiting, triggered after 30 of its 60 seconds, then
// expired 3601 seconds after the trigger, with a time to live of 3600.
TEST_F(DAVConditionalUserPropertyTest, ATriggerWithinTheTimeOutActivatesAndTheTimeToLiveExpires) {
    startSharedEngine();
    set(request(DAVValue::initWithInt64(5), "level_up"));
    EXPECT_FALSE(userProperty("level"));
    log("other");
    clock().advance(30);
    const double triggered = clock().now();
    log("level_up");
    // The trigger itself is stored first and the triggered event after it. "other" does not match
    // the trigger name, so it adds nothing but itself.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"other", "level_up", "cup_on"}));
    EXPECT_EQ(stored().back().timestamp, triggered);
    auto attribute = userProperty("level");
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->lastSetTimestamp(), triggered);
    auto property = row("level");
    ASSERT_TRUE(property);
    EXPECT_TRUE(property->isActive());
    EXPECT_EQ(property->triggeredTimestamp(), triggered);

    log("level_up");  // an active property is not triggered again
    EXPECT_EQ(storedNames().size(), 4u);

    clock().advance(3601);
    log("tick");
    // Nothing happens at the moment the time to live ends. The property is expired while the next
    // event is being logged, and before that event is stored, hence cup_off ahead of tick.
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"other", "level_up", "cup_on", "level_up", "cup_off", "tick"}));
    EXPECT_FALSE(row("level"));
    EXPECT_FALSE(userProperty("level"));
}

TEST_F(DAVConditionalUserPropertyTest, PastTheTimeOutAnyEventRemovesTheWaitingPropertyFirst) {
    startSharedEngine();
    set(request(DAVValue::initWithInt64(5), "level_up", 60));
    // 61 seconds exceed the time-out of 60, so even the matching event comes too late: the
    // time-out is handled before triggers are looked for.
    clock().advance(61);
    log("level_up");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"cup_late", "level_up"})) << "too late to trigger it";
    EXPECT_FALSE(row("level"));
    EXPECT_FALSE(userProperty("level"));

    // A clock set back by more than the time-out counts as well.
    set(request(DAVValue::initWithInt64(5), "level_up", 60));
    // The property was just created at the current time, so the clock now reads 61 seconds before
    // its creation.
    clock().setNow(clock().now() - 61);
    log("tick");
    EXPECT_FALSE(row("level"));
    EXPECT_EQ(storedNames().back(), "tick");
    // Two events from the first half, then one for the second time-out and tick make four.
    EXPECT_EQ(storedNames().size(), 4u);
}

// The pass reads nothing while no property is stored; it must still see one stored after an
// event found the table empty, by the controller or by another connection to the file.
TEST_F(DAVConditionalUserPropertyTest, APropertyStoredAfterTheTableWasSeenEmptyIsTriggeredAndExpires) {
    startSharedEngine();
    // This event makes the engine meet an empty table before the property is stored.
    log("first");
    set(request(DAVValue::initWithInt64(5), "level_up"));
    log("level_up");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"first", "level_up", "cup_on"}));

    std::string path;
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { path = engine_->database()->sqliteStore()->databasePath(); });
    sqlite3* other = nullptr;
    // A second connection to the same file changes the table without the engine's code taking
    // part, so anything the engine remembers about the table being empty has to notice outside
    // writes.
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    auto run = [other](const char* statements) {
        EXPECT_EQ(sqlite3_exec(other, statements, nullptr, nullptr, nullptr), SQLITE_OK) << statements;
    };
    // The row is copied to an in-memory database that belongs to this connection and vanishes with
    // it, so it must be put back before sqlite3_close.
    run("ATTACH ':memory:' AS side; CREATE TABLE side.kept AS SELECT * FROM main.conditional_properties; "
        "DELETE FROM main.conditional_properties");
    log("second");
    // The row that returns was already triggered, so after 3601 seconds it expires and logs
    // cup_off ahead of tick.
    run("INSERT INTO main.conditional_properties SELECT * FROM side.kept");
    sqlite3_close(other);
    clock().advance(3601);
    log("tick");
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"first", "level_up", "cup_on", "second", "cup_off", "tick"}));
    EXPECT_FALSE(row("level"));
}

TEST_F(DAVConditionalUserPropertyTest, ClearingAndNilValuesRemoveWithTheStoredOrigin) {
    startSharedEngine();
    // Nothing is stored under this name yet: the clear is reported and its event is not logged.
    controller()->clearConditionalUserPropertyWithClearEvent(requestEvent("cup_cleared"), "level");
    finishWork();
    EXPECT_EQ(logged("I-ZUD011018"), 1u);
    EXPECT_TRUE(storedNames().empty());

    // Clearing a waiting property leaves the user properties alone.
    engine_->setUserAttribute(DAVUserAttribute::initWithOrigin("app", "level", DAVValue::initWithInt64(1), 0));
    set(request(DAVValue::initWithInt64(5), "level_up"));
    controller()->clearConditionalUserPropertyWithClearEvent(requestEvent("cup_cleared"), "level");
    finishWork();
    EXPECT_FALSE(row("level"));
    ASSERT_TRUE(userProperty("level"));
    EXPECT_EQ(userProperty("level")->value()->int64Value(), 1);
    auto events = stored();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "cup_cleared");
    EXPECT_EQ(events[0].origin, "app");

    // A nil value removes an active property and its user property, logging the request's
    // expired event with the stored origin.
    auto active = request(DAVValue::initWithInt64(5), "");
    // The earlier clear removed the row, so this set creates a new one, and "ads" becomes the
    // stored origin.
    active->setOrigin("ads");
    set(active);
    // The removal itself carries the origin "app", which lets the last check show that the event
    // takes the origin from the stored row. Its expired event also has a name of its own, to tell
    // it from the cup_off stored with the property.
    auto removal = request(nullptr, "");
    removal->setExpiredEvent(requestEvent("cup_removed"));
    set(removal);
    EXPECT_FALSE(row("level"));
    EXPECT_FALSE(userProperty("level"));
    events = stored();
    // The three are cup_cleared, the cup_on of the property set at once, and cup_removed.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].name, "cup_removed");
    EXPECT_EQ(events[2].origin, "ads");
}

TEST_F(DAVConditionalUserPropertyTest, ASetOverAnActivePropertyKeepsItsTriggerStateAndTakesTheNewValue) {
    startSharedEngine();
    set(request(DAVValue::initWithInt64(5), "level_up"));
    log("level_up");
    auto first = row("level");
    ASSERT_TRUE(first && first->isActive());
    // Moving the clock separates the old creation and trigger times from the time of the second
    // set.
    clock().advance(100);
    // Every setting differs from the stored property. Origin, trigger name and both timestamps
    // stay as they were, while the time to live and the value are taken over.
    auto replacement = request(DAVValue::initWithInt64(9), "other_trigger", 10, 7200);
    replacement->setOrigin("ads");
    set(replacement);
    auto property = row("level");
    ASSERT_TRUE(property);
    EXPECT_TRUE(property->isActive());
    EXPECT_EQ(property->origin(), "app");
    EXPECT_EQ(property->triggerEventName(), "level_up");
    EXPECT_EQ(property->creationTimestamp(), first->creationTimestamp());
    EXPECT_EQ(property->triggeredTimestamp(), first->triggeredTimestamp());
    EXPECT_EQ(property->timeToLive(), 7200);
    EXPECT_EQ(property->value()->int64Value(), 9);
    auto attribute = userProperty("level");
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute->value()->int64Value(), 9);
    // The user attribute counts as set anew, 100 seconds after the trigger, although the property
    // keeps its old trigger time.
    EXPECT_EQ(attribute->lastSetTimestamp(), clock().now());
    EXPECT_EQ(attribute->origin(), "app");
    EXPECT_EQ(logged("I-ZUD011010"), 1u);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "cup_on"})) << "no second triggered event";
}

TEST_F(DAVConditionalUserPropertyTest, ARowPastTheTableLimitLeavesNoPropertyAndNoEvent) {
    startSharedEngine();
    // The table is filled directly, without the controller, and in one transaction. The names p0
    // to p999 are distinct, so the writes make 1000 separate rows, and the property set afterwards
    // would be the 1001st.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        auto database = engine_->database();
        ASSERT_TRUE(database->performTransaction([&] {
            for (int i = 0; i < 1000; ++i) {
                auto property = request(DAVValue::initWithInt64(i), "never");
                property->setName("p" + std::to_string(i));
                if (!DAVConditionalPropertiesTable(*database).updateConditionalUserProperty(property.get(), nullptr))
                    return false;
            }
            return true;
        }));
    });
    set(request(DAVValue::initWithInt64(5), ""));
    // An empty trigger would normally set the user property and log cup_on at once. When the row
    // cannot be stored, neither may happen.
    EXPECT_EQ(logged("I-ZUD011014"), 1u);
    EXPECT_FALSE(row("level"));
    EXPECT_FALSE(userProperty("level"));
    EXPECT_TRUE(storedNames().empty());
}

TEST_F(DAVConditionalUserPropertyTest, QueriesRefuseWrongTypesAndAnswerNothingWhenDisabled) {
    startSharedEngine();
    set(request(DAVValue::initWithInt64(5), "level_up"));
    auto other = request(DAVValue::initWithInt64(6), "level_up");
    other->setOrigin("ads");
    set(other, "lives");

    // An empty Value places no restriction. The prefix "le" matches "level" but not "lives"; the
    // second query selects by origin alone.
    auto found = controller()->conditionalUserPropertiesWithNamePrefix(Value("le"), Value());
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front()->name(), "level");
    found = controller()->conditionalUserPropertiesWithNamePrefix(Value(), Value("ads"));
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->front()->name(), "lives");

    // A refused query returns no list at all, which differs from an empty list of matches.
    EXPECT_FALSE(controller()->conditionalUserPropertiesWithNamePrefix(Value(int64_t(7)), Value()));
    settle();
    EXPECT_EQ(logged("I-ZUD011003"), 1u);
    EXPECT_FALSE(controller()->conditionalUserPropertiesWithNamePrefix(Value(), Value(1.5)));
    settle();
    EXPECT_EQ(logged("I-ZUD011004"), 1u);

    engine_->setEnabled(false);
    finishWork();
    EXPECT_FALSE(controller()->conditionalUserPropertiesWithNamePrefix(Value(), Value()));
    settle();
    EXPECT_EQ(logged("I-ZUD011005"), 1u);
}

TEST_F(DAVConditionalUserPropertyTest, AQueryGivesUpAfterThirtySecondsAndNeverWaitsOnTheWorker) {
    startSharedEngine();
    set(request(DAVValue::initWithInt64(5), "level_up"));

    // From the worker queue itself: nothing, at once.
    const double before = clock().now();
    // Starts out holding an empty list, so the check below passes only if the query really
    // assigned "no answer".
    std::optional<ConditionalUserProperties> fromWorker = ConditionalUserProperties();
    // A query waits for a block on the worker queue. Called from that queue it would wait for
    // itself, so it has to give up without the clock moving.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { fromWorker = controller()->conditionalUserPropertiesWithNamePrefix(Value(), Value()); });
    EXPECT_FALSE(fromWorker);
    EXPECT_EQ(clock().now(), before);
    settle();
    EXPECT_EQ(logged("I-ZUD030004"), 1u);

    // With the worker busy, the caller stops waiting after 30 virtual seconds; the late
    // block then finds its caller gone.
    dispatch::Semaphore release;
    // Keeps the worker queue occupied until release is signalled, so the query's own block cannot
    // start.
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&release] { (void)release.wait(); });
    std::atomic<bool> answered = false;
    std::optional<ConditionalUserProperties> late = ConditionalUserProperties();
    double answeredAt = 0;
    std::thread caller([&] {
        late = controller()->conditionalUserPropertiesWithNamePrefix(Value(), Value());
        answeredAt = clock().now();
        answered = true;
    });
    const double asked = clock().now();
    // The clock moves one virtual second per round, with a short real pause that lets the other
    // thread run. It may step on between the time-out and the reading of answeredAt, so the check
    // asks for at least 30 and not exactly 30.
    while (!answered) {
        clock().advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // After the join, late and answeredAt can be read without a race.
    caller.join();
    EXPECT_FALSE(late);
    EXPECT_GE(answeredAt - asked, 30);
    // The worker is let go and drained while release and the other locals still exist, since the
    // blocks on its queue refer to them.
    release.signal();
    finishWork();
}

}  // namespace
}  // namespace vedtest::measurement
