#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/FakeAdvertisingManager.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVKeychainWrapper.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/TimeZone.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVEventIntakeTest : public EngineFixture {
protected:
    void TearDown() override {
        DAVRegisterConditionalUserPropertyController(nullptr);
        DAVRegisterLifetimeValueRecording({});
        EngineFixture::TearDown();
    }

    std::shared_ptr<DAVEvent> event(const std::string& name, foundation::Dictionary parameters = {}) {
        const bool isPublic = DAVEventUtilIsPublicName(Value(name));
        auto made = DAVEvent::initWithOrigin(Value(isPublic ? "app" : "auto"), isPublic, Value(name), clock().now(), 0,
                                             parameters);
        EXPECT_TRUE(made) << name;
        return made;
    }
    std::shared_ptr<DAVEvent> errorEvent() { return event("_err", {{"_err", Value(int64_t(2))}}); }
    void log(std::shared_ptr<DAVEvent> logged) { engine_->logEvent(std::move(logged)); }
    void logMany(const std::string& name, int count) {
        for (int i = 0; i < count; ++i) log(event(name));
        finishWork();
    }

    std::shared_ptr<DAVDailyCounts> dailyCounts() {
        std::shared_ptr<DAVDailyCounts> counts;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
            "test", [&] { counts = DAVAppMetadataTable(*engine_->database()).dailyCounts(nullptr); });
        return counts;
    }
    static bool hasParameter(const StoredEvent& found, const char* key) {
        return found.event && found.event->parameters().count(key) > 0;
    }
};

TEST_F(DAVEventIntakeTest, TheEngineRegistersTheUploadMessagesAtLoad) {
    for (const char* name : {kDAVPBEventClassName, kDAVPBEventParamClassName, kDAVPBUserAttributeClassName}) {
        EXPECT_TRUE(DAVMessageClassNamed(name)) << name;
    }
}

TEST_F(DAVEventIntakeTest, TheAllEventsLimitDropsFromTheLimitOnAndSpeaksEveryThousandAttempts) {
    start();
    takeSettings({{"measurement.upload.max_events_per_day", "5"}});
    logMany("level_up", 7);
    EXPECT_EQ(storedNames().size(), 5u);
    EXPECT_EQ(logged("I-ZUD023055"), 1u) << "the 6th speaks, the 7th is dropped silently";
    EXPECT_EQ(dailyCounts()->allEventsCount(), 7);

    // Past the limit the message comes back at its 1000th attempt after the first.
    logMany("level_up", 998);
    EXPECT_EQ(logged("I-ZUD023055"), 1u);
    logMany("level_up", 1);
    EXPECT_EQ(logged("I-ZUD023055"), 2u);
    EXPECT_EQ(storedNames().size(), 5u);
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{});
}

TEST_F(DAVEventIntakeTest, PublicAndErrorLimitsDropWithoutCountingTheDropInAllEvents) {
    start();
    takeSettings(
        {{"measurement.upload.max_public_events_per_day", "3"}, {"measurement.upload.max_error_events_per_day", "1"}});
    logMany("level_up", 4);
    log(errorEvent());
    log(errorEvent());
    finishWork();

    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "level_up", "level_up", "_err"}));
    EXPECT_EQ(logged("I-ZUD023057"), 1u);
    EXPECT_EQ(logged("I-ZUD023056"), 1u);
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{16}) << "a public drop raises 16, an error-event drop nothing";
    auto counts = dailyCounts();
    EXPECT_EQ(counts->allEventsCount(), 4);
    EXPECT_EQ(counts->publicEventsCount(), 4);
    EXPECT_EQ(counts->errorEventsCount(), 2);
}

TEST_F(DAVEventIntakeTest, ANewDayBeginsAtTheInstallationsMidnightOffset) {
    start();
    takeSettings({{"measurement.upload.max_events_per_day", "2"}});
    const double offset = DAVPersistedConfig::sharedInstance()->midnightOffset();
    // Ten seconds before the installation's midnight of some day, whose calendar midnight is
    // another moment (unless the offset is 0, which then is the same test).
    const double midnight = std::floor(clock().now() / 86400 + 2) * 86400 + offset;
    clock().setNow(midnight - 10);
    logMany("level_up", 3);
    EXPECT_EQ(storedNames().size(), 2u);
    clock().setNow(midnight - 1);
    logMany("level_up", 1);
    EXPECT_EQ(storedNames().size(), 2u) << "the same day still";
    clock().setNow(midnight);
    logMany("level_up", 3);
    EXPECT_EQ(storedNames().size(), 4u);
    EXPECT_EQ(dailyCounts()->allEventsCount(), 3);
}

TEST_F(DAVEventIntakeTest, ConversionsAndDebugModeDecideTheRealtimeMarks) {
    start();
    struct Case {
        const char* name;
        bool markedRealtime;
        bool realtimeLimitReached;
        bool debugMode;
        bool realtimeRow;
        bool keepsRealtimeMark;
    };
    const Case cases[] = {
        {"ecommerce_purchase", false, false, false, true, false},  // under the limit: the row only
        {"ecommerce_purchase", false, true, false, false, false},
        {"_iap", false, true, false, true, false},  // never subject to the limit
        {"_f", false, true, false, true, false},
        {"purchase", true, false, false, true, true},
        {"purchase", true, true, false, false, false},  // 23060
        {"level_up", false, true, true, true, true},    // debug mode marks every event
    };
    for (const auto& c : cases) {
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            auto database = engine_->database();
            auto counts = DAVAppMetadataTable(*database).dailyCounts(nullptr);
            counts->resetWithNewDay(DAVAppMetadataTable(*database).currentDay());
            for (int i = 0; c.realtimeLimitReached && i < 10; ++i) {
                counts->incrementRealtimeCountsForCurrentDay(DAVAppMetadataTable(*database).currentDay());
            }
            ASSERT_TRUE(DAVAppMetadataTable(*database).updateDailyCounts(counts.get(), nullptr));
        });
        DAVMeasurement::monitor()->setDebugModeEnabled(c.debugMode);
        const size_t lostMarks = logged("I-ZUD023060");
        auto logged = event(c.name);
        if (c.markedRealtime) logged->setRealtime(true);
        log(logged);
        finishWork();

        auto found = stored();
        ASSERT_FALSE(found.empty()) << c.name;
        EXPECT_EQ(found.back().name, c.name);
        EXPECT_EQ(found.back().isRealtimeRow, c.realtimeRow) << c.name << " limit " << c.realtimeLimitReached;
        EXPECT_EQ(hasParameter(found.back(), "_r"), c.keepsRealtimeMark) << c.name;
        EXPECT_EQ(hasParameter(found.back(), "_dbg"), c.debugMode) << c.name;
        EXPECT_EQ(this->logged("I-ZUD023060") - lostMarks, c.markedRealtime && !c.realtimeRow ? 1u : 0u) << c.name;
    }
}

TEST_F(DAVEventIntakeTest, TheFrontChecksDropOrMarkBeforeWriting) {
    DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the disabled engine says so at the debug level
    start(true, {"_s", "level_up"});
    log(event("purchase"));
    log(event("_s"));
    log(event("level_up", {{"extend_session", Value("yes")}}));
    finishWork();
    auto found = stored();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "_s");
    auto safelisted = DAVValueFromObject(found[0].event->parameters().at("za_safelisted"));
    ASSERT_TRUE(safelisted);
    EXPECT_TRUE(safelisted->isEqual(*DAVValue::initWithInt64(1)));
    EXPECT_EQ(found[1].name, "level_up") << "a wrong extend_session is reported, the event goes on";
    EXPECT_EQ(logged("I-ZUD023174"), 1u);
    EXPECT_EQ(logged("I-ZUD023179"), 1u);

    engine_->setEnabled(false);
    log(event("_s"));
    finishWork();
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(logged("I-ZUD023049"), 1u);
}

// The conditional-property pass: its triggered events follow the event; a failed pass
// leaves the event alone.
class TriggeringController : public DAVConditionalUserPropertyController {
public:
    explicit TriggeringController(std::optional<std::vector<std::shared_ptr<DAVEvent>>> answer)
        : answer_(std::move(answer)) {}
    std::optional<std::vector<std::shared_ptr<DAVEvent>>> processEventOnWorkerQueue(
        const std::shared_ptr<DAVEvent>&) override {
        return answer_;
    }

private:
    std::optional<std::vector<std::shared_ptr<DAVEvent>>> answer_;
};

TEST_F(DAVEventIntakeTest, TriggeredEventsAreWrittenAfterTheEventAndAFailedPassLetsItGoAlone) {
    start();
    DAVRegisterConditionalUserPropertyController(
        std::make_shared<TriggeringController>(std::vector<std::shared_ptr<DAVEvent>>{event("_ab"), event("_cmp")}));
    log(event("level_up"));
    finishWork();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "_ab", "_cmp"}));

    DAVRegisterConditionalUserPropertyController(std::make_shared<TriggeringController>(std::nullopt));
    log(event("level_up"));
    finishWork();
    EXPECT_EQ(storedNames().size(), 4u);
    EXPECT_EQ(logged("I-ZUD023050"), 1u);
}

TEST_F(DAVEventIntakeTest, BlacklistedEventsAreDroppedWithAnErrorEventOnlyWhenNoSwitchIsOn) {
    start();
    auto rules = [](const Settings& settings) {
        auto config = measurementConfig(kAppID, settings);
        foundation::Array list;
        for (const char* name : {"level_up", "_err", "a_forty_one_characters_long_event_name_xyz"}) {
            auto rule = DAVPBEventConfig::initWithMessageInfo(nullptr);
            NANOSetString(rule, DAVPBEventConfig::name, Value(name));
            NANOSetBool(rule, DAVPBEventConfig::blacklisted, true);
            list.push_back(NANOMessageValue(rule));
        }
        NANOSetArray(config, DAVPBMeasurementConfig::event_config, list);
        return config;
    };
    takeConfiguration(rules({}));
    const std::string longName = "a_forty_one_characters_long_event_name_xyz";
    log(event("level_up"));
    // Longer than any valid name: only a hand-made event has such a name.
    log(std::make_shared<DAVEvent>("app", longName, clock().now(), 0, foundation::Dictionary{{"_o", Value("app")}}));
    log(errorEvent());
    finishWork();
    EXPECT_EQ(errorEvents_, (std::vector<int64_t>{11, 11})) << "none for the blacklisted error event";
    ASSERT_EQ(errorEventParameters_.size(), 2u);
    EXPECT_EQ(parameterText(errorEventParameters_[0], "_ev"), "level_up");
    EXPECT_EQ(parameterText(errorEventParameters_[1], "_ev"), longName.substr(0, 40) + "...");

    takeConfiguration(rules({{"measurement.upload.blacklist_public", "1"}}));
    log(event("level_up"));
    finishWork();
    EXPECT_EQ(errorEventParameters_.size(), 2u);
    EXPECT_EQ(logged("I-ZUD023052"), 4u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(DAVEventIntakeTest, ALifetimeValueThatCannotBeRecordedStoresNothingOfTheEvent) {
    start();
    DAVRegisterLifetimeValueRecording({[](const DAVEvent& logged) { return logged.name() == "ecommerce_purchase"; },
                                       [](DAVUserAttributesTable&, const DAVEvent&) { return false; }});
    log(event("ecommerce_purchase", {{"currency", Value("USD")}, {"value", Value(1e300)}}));
    log(event("level_up"));
    finishWork();
    EXPECT_EQ(storedNames(), std::vector<std::string>{"level_up"});
    EXPECT_EQ(logged("I-ZUD023053"), 1u);
    EXPECT_EQ(dailyCounts()->allEventsCount(), 1) << "not counted either";
}

TEST_F(DAVEventIntakeTest, TheFiveHundredAndFirstPublicNameIsRefusedAndKnownNamesStillStore) {
    start();
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        auto database = engine_->database();
        ASSERT_TRUE(database->performTransaction([&] {
            for (int i = 0; i < 499; ++i) {
                DAVEventAggregates aggregates("name_" + std::to_string(i), 0, 0, 0, 0);
                if (!DAVEventAggregatesTable(*database).updateEventAggregates(&aggregates, nullptr)) return false;
            }
            return true;
        }));
    });
    log(event("level_up"));  // the 500th
    log(event("one_too_many"));
    log(event("name_7"));
    log(event("_internal"));  // internal names are not counted
    finishWork();
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "name_7", "_internal"}));
    EXPECT_EQ(logged("I-ZUD023065"), 1u);
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{8});
}

TEST_F(DAVEventIntakeTest, EventsQueuedTogetherAreStoredTogetherWhileAFailingOneRollsBackAlone) {
    start();
    // The raw event of "refused" cannot be written: its storage fails after writing its
    // aggregates row.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON raw_events WHEN NEW.name = 'refused' BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    int commits = 0;
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        sqlite3_commit_hook(
            engine_->database()->sqliteStore()->sqliteHandle(),
            [](void* counted) {
                ++*static_cast<int*>(counted);
                return 0;
            },
            &commits);
    });
    dispatch::Semaphore held;
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] { (void)held.wait(kHangSeconds); });
    log(event("level_up"));
    log(event("refused"));
    log(event("level_down"));
    std::string seenBehind;
    // Another connection sees only what is committed.
    engine_->scheduler()->scheduleOnWorkerQueueBlockID(
        "test", [&] { seenBehind = sql("SELECT group_concat(name) FROM raw_events;"); });
    log(event("after"));
    held.signal();
    finishWork();
    EXPECT_EQ(commits, 2) << "the three events queued together, then the one after the block";
    EXPECT_EQ(seenBehind, "level_up,level_down\n") << "a block queued behind events finds them stored";
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "level_down", "after"}));
    EXPECT_EQ(sql("SELECT name FROM events WHERE name IN ('level_up', 'refused', 'level_down', 'after') ORDER BY "
                  "name;"),
              "after\nlevel_down\nlevel_up\n")
        << "the refused event's aggregates row went with its storage";
    EXPECT_EQ(logged("I-ZUD023071"), 1u);
    EXPECT_EQ(dailyCounts()->allEventsCount(), 4) << "its count, a transaction of its own, stays";
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { sqlite3_commit_hook(engine_->database()->sqliteStore()->sqliteHandle(), nullptr, nullptr); });
}

TEST_F(DAVEventIntakeTest, ARunWhoseCommitFailsLeavesTheUploadScheduleNothingToSend) {
    ScopedFaultySqliteVfs disk;
    start();
    dispatch::Semaphore held;
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] { (void)held.wait(kHangSeconds); });
    log(event("level_up"));
    log(event("level_down"));
    // The run's pages reach the file only at its END, which then fails.
    disk.failWrites(SQLITE_FULL);
    held.signal();
    finishWork();
    disk.lift();
    EXPECT_EQ(logged("I-ZUD034012"), 1u);
    EXPECT_TRUE(storedNames().empty());
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        EXPECT_FALSE(engine_->uploaderForTesting().hasDataToUpload())
            << "what the schedule read inside the run went with it";
        EXPECT_EQ(engine_->uploaderForTesting().nextUploadingTime(), 0);
    });
    relaunchApp();  // closes the database before its file system goes
}

TEST_F(DAVEventIntakeTest, WhatAnotherConnectionChangesBetweenTwoEventsIsReadAgain) {
    start();
    takeSettings({{"measurement.store.max_stored_events_per_app", "3"}});
    const struct {
        const char* what;
        const char* change;  // made by another connection between the two events
        const char* check;
        const char* expected;
    } cases[] = {
        {"the daily counts", "UPDATE app_metadata SET daily_events_count = 100;",
         "SELECT daily_events_count FROM app_metadata;", "101\n"},
        {"the aggregates rows", "DELETE FROM events;", "SELECT name FROM events;", "level_up\n"},
        {"the metadata rows", "DELETE FROM raw_events_metadata;",
         "SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN (SELECT metadata_fingerprint FROM "
         "raw_events_metadata);",
         "0\n"},  // the second event stores the row again, which both share
        {"the user properties", "DELETE FROM user_attributes WHERE name = '_fot';",
         "SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;", "2\n"},
        // Four stored, so the second event pushes the two oldest out to stay within three.
        {"the raw events' count",
         "INSERT INTO raw_events SELECT * FROM raw_events; INSERT INTO raw_events SELECT * FROM raw_events;",
         "SELECT count(*) FROM raw_events;", "3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM raw_events;");
        log(event("level_up"));
        finishWork();
        sql(c.change);
        log(event("level_up"));
        finishWork();
        EXPECT_EQ(sql(c.check), c.expected);
    }
}

// The metadata is built again only when what it is made of changed: each source, changed
// between two events, gives the second event metadata of its own.
TEST_F(DAVEventIntakeTest, TheMetadataFollowsEachOfItsSourcesBetweenTwoEvents) {
    ScopedAdvertisingManager advertising;
    start();
    std::optional<foundation::ScopedOverride<std::string>> timeZone;
    std::optional<foundation::ScopedOverride<std::vector<std::string>>> languages;
    // Past the identity's cache time (a second unless set), so that it asks the manager again.
    auto refreshDue = [&] { clock().setNow(clock().now() + 2); };
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"the time zone", [&] { timeZone.emplace(foundation::TimeZone::localForTesting(), "America/St_Johns"); }},
        {"the preferred language",
         [&] {
             languages.emplace(foundation::Locale::preferredLanguagesForTesting(), std::vector<std::string>{"pt-BR"});
         }},
        {"the advertising identifier",
         [&] {
             advertising->identifier = foundation::UUID();
             refreshDue();
         }},
        {"the tracking choice",
         [&] {
             advertising->trackingEnabled = false;
             refreshDue();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sql("DELETE FROM raw_events;");
        log(event("level_up"));
        finishWork();
        c.change();
        log(event("level_up"));
        finishWork();
        EXPECT_EQ(sql("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;"), "2\n");
    }
}

TEST_F(DAVEventIntakeTest, EventsUnderTheSamePropertiesShareOneMetadataRow) {
    start();
    log(event("level_up"));
    log(event("level_up"));
    engine_->setUserAttribute(
        DAVUserAttribute::initWithOrigin("app", "tier", DAVValue::initWithString("gold"), clock().now()));
    log(event("level_up"));
    finishWork();
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata;"), "2\n");
    EXPECT_EQ(sql("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;"), "2\n");
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN "
                  "(SELECT metadata_fingerprint FROM raw_events_metadata);"),
              "0\n");
}

TEST_F(DAVEventIntakeTest, AStoredFirstOpenRaisesTheKeychainCounter) {
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    start();
    const std::string appID = foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    const Case cases[] = {
        {std::nullopt, "1"}, {"1", "2"}, {"-5", "1"}, {"junk", "1"}, {"9223372036854775807", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        DAVKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", appID);
        if (c.before) {
            ASSERT_TRUE(DAVKeychainWrapper::upsertKeychainValue(Value(*c.before), "_pfo", appID));
        }
        log(event("_f"));
        finishWork();
        EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", appID), c.after) << c.before.value_or("none");
    }

    // A storage that rolls back counts no first open: here its limit check, which reads the
    // table's rowids to check the stored count, already finds no table.
    sql("DROP TABLE raw_events;");
    log(event("_f"));
    finishWork();
    EXPECT_EQ(logged("I-ZUD023069"), 1u);
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", appID), "9223372036854775807");
}

}  // namespace
}  // namespace vedtest::measurement
