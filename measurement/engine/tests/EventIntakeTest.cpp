/*
 * Follows logged events from the front to the database at three depths: through a started engine,
 * through the intake on the engine's parts, and through the front on those parts. The front queues
 * work on the worker queue, where events waiting together are stored under one commit, and the
 * intake checks limits and rules before it writes the raw event, its aggregates and its metadata.
 * Tests judge the outcome by SQL, log counts and recorded error events. Queued work has to be
 * finished before those are read, by finishWork() or by a synchronous block on the worker queue.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <sstream>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVIntakeFront.h"
#include "measurement/engine/DAVIntakeProgress.h"
#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/engine/tests/FakeAdvertisingManager.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVKeychainWrapper.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/TimeZone.h"
#include "platform/time/Clock.h"
#include "testing/FaultySqliteVfs.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// The name decides the kind of event: a public one gets the origin "app", another gets "auto". The
// event takes its time from the current clock, so a test that moves the clock does it before
// calling this. If creation is refused, the expectation fails but the test goes on with a null
// event.
std::shared_ptr<DAVEvent> event(const std::string& name, foundation::Dictionary parameters = {}) {
    const bool isPublic = DAVEventUtilIsPublicName(Value(name));
    auto made = DAVEvent::initWithOrigin(Value(isPublic ? "app" : "auto"), isPublic, Value(name),
                                         foundation::Clock::current()->now(), 0, parameters);
    EXPECT_TRUE(made) << name;
    return made;
}
std::shared_ptr<DAVEvent> errorEvent() { return event("_err", {{"_err", Value(int64_t(2))}}); }
// A row whose event could not be read back counts as lacking the parameter, so an expected absence
// does not prove that the event was readable.
bool hasParameter(const StoredEvent& found, const char* key) {
    return found.event && found.event->parameters().count(key) > 0;
}

// The intake through the engine: its front, its runs under one commit and the schedule after them.
class DAVEventIntakeTest : public EngineFixture {
protected:
    void TearDown() override {
        // The controller is registered outside the fixture and would otherwise still answer the
        // events of a later test.
        DAVRegisterConditionalUserPropertyController(nullptr);
        EngineFixture::TearDown();
    }

    void log(std::shared_ptr<DAVEvent> logged) { engine_->logEvent({std::move(logged)}); }
    // The read is queued behind the work already on the worker queue and the call waits for it.
    // That is why the local can be captured by reference and is filled when the function returns.
    std::shared_ptr<DAVDailyCounts> dailyCounts() {
        std::shared_ptr<DAVDailyCounts> counts;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
            "test", [&] { counts = DAVAppMetadataTable(*engine_->database()).dailyCounts(nullptr); });
        return counts;
    }
};

TEST_F(DAVEventIntakeTest, TheEngineRegistersTheUploadMessagesAtLoad) {
    // start() is not called first: the names have to resolve without a running engine.
    for (const char* name : {kDAVPBEventClassName, kDAVPBEventParamClassName, kDAVPBUserAttributeClassName}) {
        EXPECT_TRUE(DAVMessageClassNamed(name)) << name;
    }
}

TEST_F(DAVEventIntakeTest, TheFrontChecksDropOrMarkBeforeWriting) {
    DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the disabled engine says so at the debug level
    // "purchase" is missing from this list and is the one event of the three that is not stored.
    // "_s" is on it and comes out with za_safelisted set to 1.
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

    // Disabling takes nothing away: the two rows stored before remain, and the new "_s" adds a
    // message but no third row.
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
    // nullopt stands for a failed pass, which differs from an empty list, a pass that triggers
    // nothing. The answer ignores the event it is asked about. If triggered events went through
    // the pass too, they would trigger more without end, so the exact list of three names in the
    // test also shows that they do not.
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
    // Three from the first part plus the second "level_up"; the failed pass adds a message and no
    // event of its own.
    EXPECT_EQ(storedNames().size(), 4u);
    EXPECT_EQ(logged("I-ZUD023050"), 1u);
}

TEST_F(DAVEventIntakeTest, EventsQueuedTogetherAreStoredTogetherWhileAFailingOneRollsBackAlone) {
    start();
    // The raw event of "refused" cannot be written: its storage fails after writing its
    // aggregates row.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON raw_events WHEN NEW.name = 'refused' BEGIN SELECT RAISE(ABORT, "
        "'refused'); END;");
    int commits = 0;
    // The hook is set on the worker queue, where the engine uses this connection. It counts
    // commits of this connection alone, so those made through sql(), which uses another one, do
    // not disturb the number.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        sqlite3_commit_hook(
            engine_->database()->sqliteStore()->sqliteHandle(),
            [](void* counted) {
                ++*static_cast<int*>(counted);
                // Zero lets the commit go on; SQLite turns any other answer into a rollback.
                return 0;
            },
            &commits);
    });
    dispatch::Semaphore held;
    // Holds the worker queue so that the next three events pile up behind this block and form one
    // run. Without it the first could be stored and committed before the second is logged, and the
    // number of commits would depend on timing.
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] { (void)held.wait(kHangSeconds); });
    log(event("level_up"));
    log(event("refused"));
    log(event("level_down"));
    std::string seenBehind;
    // Another connection sees only what is committed.
    engine_->scheduler()->scheduleOnWorkerQueueBlockID(
        "test", [&] { seenBehind = sql("SELECT group_concat(name) FROM raw_events;"); });
    // The reading block stands between this event and the three before it, so it cannot join their
    // run. It gets a commit of its own, the second.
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
    // Four were attempted: level_up, refused, level_down and after. The rollback of "refused"
    // takes back its raw event and its aggregates row but not this count, so the count can exceed
    // the number of rows.
    EXPECT_EQ(dailyCounts()->allEventsCount(), 4) << "its count, a transaction of its own, stays";
    // The hook holds a pointer to the local commits, so it is removed before the test returns and
    // the engine shuts down.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
        "test", [&] { sqlite3_commit_hook(engine_->database()->sqliteStore()->sqliteHandle(), nullptr, nullptr); });
}

TEST_F(DAVEventIntakeTest, ARunWhoseCommitFailsLeavesTheUploadScheduleNothingToSend) {
    // Comes before start() so that the engine opens its database on this file system.
    ScopedFaultySqliteVfs disk;
    start();
    dispatch::Semaphore held;
    engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [&] { (void)held.wait(kHangSeconds); });
    log(event("level_up"));
    log(event("level_down"));
    // The run's pages reach the file only at its END, which then fails.
    disk.failWrites(SQLITE_FULL);
    // Writes already fail at this point, while the queue is still held, so the whole run meets the
    // full disk. Releasing the queue first would let the run commit before the fault is in place.
    held.signal();
    finishWork();
    disk.lift();
    EXPECT_EQ(logged("I-ZUD034012"), 1u);
    // Both events were written inside the run, and the failed END takes both back.
    EXPECT_TRUE(storedNames().empty());
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
        EXPECT_FALSE(engine_->partsForTesting().uploader.hasDataToUpload())
            << "what the schedule read inside the run went with it";
        EXPECT_EQ(engine_->partsForTesting().uploader.nextUploadingTime(), 0);
    });
    relaunchApp();  // closes the database before its file system goes
}

// The metadata is built again only when what it is made of changed: each source, changed
// between two events, gives the second event metadata of its own.
TEST_F(DAVEventIntakeTest, TheMetadataFollowsEachOfItsSourcesBetweenTwoEvents) {
    ScopedAdvertisingManager advertising;
    start();
    // The overrides live outside the cases, so one that a case puts in place lasts until the end
    // of the test. The changes therefore add up: the advertising cases run under the St John's
    // time zone and with pt-BR as the language. What a case compares is the event just before its
    // change with the one just after.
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
        // Leaves the count below with the two events of this case alone; fingerprints from earlier
        // cases would raise it.
        sql("DELETE FROM raw_events;");
        log(event("level_up"));
        finishWork();
        c.change();
        log(event("level_up"));
        finishWork();
        // Two events with two fingerprints: the change reached the second one. A result of 1 would
        // mean that it was stored under the metadata built for the first.
        EXPECT_EQ(sql("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;"), "2\n");
    }
}

// The intake built on the engine's parts alone: what one write stores, counts and refuses.
class DAVEventIntakePartsTest : public EnginePartsFixture {
protected:
    void SetUp() override {
        // Comes first because the scheduler and the parts used below are the base fixture's.
        EnginePartsFixture::SetUp();
        analytics_.emplace(internalEventRecorder(internalEventNames_, errorEvents_, errorEventParameters_));
        // The callback notes the realtime flag of an event once it is stored. Dropped events leave
        // no entry, so an empty storedRealtime_ is itself a result that tests check.
        intake_.emplace(scheduler_->workerQueue(), std::vector<std::string>{}, parts_,
                        [this](DAVDatabase&, uint64_t, double, bool realtime) { storedRealtime_.push_back(realtime); });
    }
    void TearDown() override {
        // The registration outlives the fixture's objects, so a test that replaces it must not
        // leave its functions to the next one.
        DAVRegisterLifetimeValueRecording({});
        EnginePartsFixture::TearDown();
    }

    // onWorker() comes back when its block has run, so the rows, counts and messages of this event
    // can be checked right after the call.
    void write(const std::shared_ptr<DAVEvent>& written) {
        onWorker([&] { intake_->write(written); });
    }
    void writeMany(const std::string& name, int count) {
        onWorker([&] {
            for (int i = 0; i < count; ++i) intake_->write(event(name));
        });
    }
    std::vector<StoredEvent> stored() {
        std::vector<StoredEvent> events;
        onWorker([&] { events = storedRawEvents(*database_); });
        return events;
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& found : stored()) names.push_back(found.name);
        return names;
    }
    std::shared_ptr<DAVDailyCounts> dailyCounts() {
        std::shared_ptr<DAVDailyCounts> counts;
        onWorker([&] { counts = parts_.appMetadata()->dailyCounts(nullptr); });
        return counts;
    }
    void takeConfiguration(const std::shared_ptr<DAVPBMeasurementConfig>& config) {
        // The assertion leaves the lambda, not the test: after a failure here the test continues
        // under the old configuration and its later expectations may fail as well.
        onWorker([&] { ASSERT_TRUE(remoteConfig_->updateMeasurementConfig(config)); });
    }
    void setUserProperty(const std::string& name, const std::string& value) {
        auto property = DAVUserAttribute::initWithOrigin("app", name, DAVValue::initWithString(value), clock().now());
        onWorker([&] { ASSERT_TRUE(parts_.userAttributes()->updateUserAttribute(property.get(), nullptr)); });
    }

    std::optional<runtime::ScopedClass> analytics_;
    std::vector<std::string> internalEventNames_;
    std::vector<int64_t> errorEvents_;
    std::vector<foundation::Dictionary> errorEventParameters_;
    std::vector<bool> storedRealtime_;  // what the intake reported of each raw event stored
    // Declared after storedRealtime_, so it is destroyed before the vector that its callback
    // fills.
    std::optional<DAVEventIntake> intake_;
};

TEST_F(DAVEventIntakePartsTest, AnEventIsStoredUnderTheMetadataOfTheUserPropertiesAndReported) {
    write(event("level_up"));
    write(event("level_up"));
    setUserProperty("tier", "gold");
    write(event("level_up"));
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "level_up", "level_up"}));
    EXPECT_EQ(storedRealtime_, (std::vector<bool>{false, false, false}));
    // Three events share two rows: the first two have the same user properties and so the same
    // fingerprint, and setting "tier" makes a second one.
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events_metadata;"), "2\n");
    EXPECT_EQ(sql("SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;"), "2\n");
    // Looks for raw events whose fingerprint has no metadata row. Such an event could not be
    // joined with its metadata again.
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN "
                  "(SELECT metadata_fingerprint FROM raw_events_metadata);"),
              "0\n");
    EXPECT_EQ(sql("SELECT name FROM events;"), "level_up\n") << "its aggregates row";
}

TEST_F(DAVEventIntakePartsTest, TheAllEventsLimitDropsFromTheLimitOnAndSpeaksEveryThousandAttempts) {
    takeSettings({{"measurement.upload.max_events_per_day", "5"}});
    writeMany("level_up", 7);
    EXPECT_EQ(storedNames().size(), 5u);
    EXPECT_EQ(logged("I-ZUD023055"), 1u) << "the 6th speaks, the 7th is dropped silently";
    // Drops at this limit still count: five stored and two dropped.
    EXPECT_EQ(dailyCounts()->allEventsCount(), 7);

    // Past the limit the message comes back at its 1000th attempt after the first.
    writeMany("level_up", 998);
    EXPECT_EQ(logged("I-ZUD023055"), 1u);
    // 7 + 998 = 1005 attempts have been made, 1000 of them past the limit of 5. The next is the
    // 1006th, exactly 1000 after the 6th, which spoke first, so it speaks again.
    writeMany("level_up", 1);
    EXPECT_EQ(logged("I-ZUD023055"), 2u);
    EXPECT_EQ(storedNames().size(), 5u);
    // Unlike the limit on public events, this one raises no error event.
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{});
}

TEST_F(DAVEventIntakePartsTest, PublicAndErrorLimitsDropWithoutCountingTheDropInAllEvents) {
    takeSettings(
        {{"measurement.upload.max_public_events_per_day", "3"}, {"measurement.upload.max_error_events_per_day", "1"}});
    writeMany("level_up", 4);
    write(errorEvent());
    write(errorEvent());

    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "level_up", "level_up", "_err"}));
    EXPECT_EQ(logged("I-ZUD023057"), 1u);
    EXPECT_EQ(logged("I-ZUD023056"), 1u);
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{16}) << "a public drop raises 16, an error-event drop nothing";
    auto counts = dailyCounts();
    // Six events were written, and the two dropped ones are missing here: three "level_up" and one
    // "_err" remain. The public and error counts below do include their drops, which gives 4 and
    // 2.
    EXPECT_EQ(counts->allEventsCount(), 4);
    EXPECT_EQ(counts->publicEventsCount(), 4);
    EXPECT_EQ(counts->errorEventsCount(), 2);
}

TEST_F(DAVEventIntakePartsTest, ANewDayBeginsAtTheInstallationsMidnightOffset) {
    takeSettings({{"measurement.upload.max_events_per_day", "2"}});
    // Ten seconds before the installation's midnight of some day, whose calendar midnight is
    // another moment.
    const double midnight = std::floor(clock().now() / kDay + 2) * kDay + kMidnightOffset;
    // Rounding down after adding 2 gives the start of a calendar day more than one day ahead, so
    // the clock moves forward here as long as the offset is shorter than a day.
    clock().setNow(midnight - 10);
    writeMany("level_up", 3);
    EXPECT_EQ(storedNames().size(), 2u);
    clock().setNow(midnight - 1);
    writeMany("level_up", 1);
    EXPECT_EQ(storedNames().size(), 2u) << "the same day still";
    // The boundary belongs to the new day: at exactly this moment the count starts again from
    // zero. Three more attempts store two, so 2 + 2 = 4 rows exist, and the day's count is 3, not
    // 7.
    clock().setNow(midnight);
    writeMany("level_up", 3);
    EXPECT_EQ(storedNames().size(), 4u);
    EXPECT_EQ(dailyCounts()->allEventsCount(), 3);
}

TEST_F(DAVEventIntakePartsTest, ConversionsAndDebugModeDecideTheRealtimeMarks) {
    // A case has three inputs after the name and two results. realtimeRow is the flag on the
    // stored row, and keepsRealtimeMark is the "_r" parameter inside the event. They can differ:
    // an unmarked "ecommerce_purchase" under the limit gets a realtime row but no "_r".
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
        onWorker([&] {
            auto& appMetadata = *parts_.appMetadata();
            auto counts = appMetadata.dailyCounts(nullptr);
            // Clears what earlier cases counted, so the limit is reached just where the case asks
            // for it.
            counts->resetWithNewDay(appMetadata.currentDay());
            // The flag is part of the loop condition: without it no increment is made, and with it
            // ten are, enough to reach the limit in force here.
            for (int i = 0; c.realtimeLimitReached && i < 10; ++i) {
                counts->incrementRealtimeCountsForCurrentDay(appMetadata.currentDay());
            }
            ASSERT_TRUE(appMetadata.updateDailyCounts(counts.get(), nullptr));
        });
        DAVMeasurementMonitor()->setDebugModeEnabled(c.debugMode);
        // Messages add up over the cases, so the count before the write is subtracted later to see
        // what this one event logged.
        const size_t lostMarks = logged("I-ZUD023060");
        auto written = event(c.name);
        if (c.markedRealtime) written->setRealtime(true);
        write(written);

        auto found = stored();
        ASSERT_FALSE(found.empty()) << c.name;
        // Rows of earlier cases are kept, so the event just written is the last one.
        EXPECT_EQ(found.back().name, c.name);
        EXPECT_EQ(found.back().isRealtimeRow, c.realtimeRow) << c.name << " limit " << c.realtimeLimitReached;
        EXPECT_EQ(storedRealtime_.back(), c.realtimeRow) << c.name;
        EXPECT_EQ(hasParameter(found.back(), "_r"), c.keepsRealtimeMark) << c.name;
        EXPECT_EQ(hasParameter(found.back(), "_dbg"), c.debugMode) << c.name;
        // The message belongs to a mark that was lost: the event was marked before writing and its
        // row is not realtime. "ecommerce_purchase" at the limit also gets an ordinary row, but it
        // had no mark to lose, so it logs nothing.
        EXPECT_EQ(logged("I-ZUD023060") - lostMarks, c.markedRealtime && !c.realtimeRow ? 1u : 0u) << c.name;
    }
}

TEST_F(DAVEventIntakePartsTest, BlacklistedEventsAreDroppedWithAnErrorEventOnlyWhenNoSwitchIsOn) {
    // Builds a configuration that blacklists the same three names and takes the settings as its
    // one variable. The second part of the test can then turn a switch on without changing the
    // rules.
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
    write(event("level_up"));
    // Longer than any valid name: only a hand-made event has such a name.
    write(std::make_shared<DAVEvent>("app", longName, clock().now(), 0, foundation::Dictionary{{"_o", Value("app")}}));
    write(errorEvent());
    EXPECT_EQ(errorEvents_, (std::vector<int64_t>{11, 11})) << "none for the blacklisted error event";
    ASSERT_EQ(errorEventParameters_.size(), 2u);
    EXPECT_EQ(parameterText(errorEventParameters_[0], "_ev"), "level_up");
    // The reported name is cut to its first 40 characters and followed by three dots, so it ends
    // in "name_x...".
    EXPECT_EQ(parameterText(errorEventParameters_[1], "_ev"), longName.substr(0, 40) + "...");

    takeConfiguration(rules({{"measurement.upload.blacklist_public", "1"}}));
    write(event("level_up"));
    EXPECT_EQ(errorEventParameters_.size(), 2u);
    // Three drops before the switch and one after it: the message comes with a drop whether or not
    // an error event does.
    EXPECT_EQ(logged("I-ZUD023052"), 4u);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(storedRealtime_.empty());
}

TEST_F(DAVEventIntakePartsTest, ALifetimeValueThatCannotBeRecordedStoresNothingOfTheEvent) {
    // The first function picks the events that carry a lifetime value, and the second records it.
    // Its false is the failure under test, so the outcome does not depend on the amount 1e300.
    // "level_up" is not picked and is stored as usual.
    DAVRegisterLifetimeValueRecording({[](const DAVEvent& logged) { return logged.name() == "ecommerce_purchase"; },
                                       [](DAVUserAttributesTable&, const DAVEvent&) { return false; }});
    write(event("ecommerce_purchase", {{"currency", Value("USD")}, {"value", Value(1e300)}}));
    write(event("level_up"));
    EXPECT_EQ(storedNames(), std::vector<std::string>{"level_up"});
    EXPECT_EQ(logged("I-ZUD023053"), 1u);
    EXPECT_EQ(dailyCounts()->allEventsCount(), 1) << "not counted either";
}

TEST_F(DAVEventIntakePartsTest, TheFiveHundredAndFirstPublicNameIsRefusedAndKnownNamesStillStore) {
    onWorker([&] {
        // One transaction for the 499 rows; a false from the block reports that a row could not be
        // written, and the assertion catches it.
        ASSERT_TRUE(database_->performTransaction([&] {
            for (int i = 0; i < 499; ++i) {
                // The counts can be zero because the row itself is what makes a name known: name_0
                // to name_498 are taken before the first event is written.
                DAVEventAggregates aggregates("name_" + std::to_string(i), 0, 0, 0, 0);
                if (!parts_.eventAggregates()->updateEventAggregates(&aggregates, nullptr)) return false;
            }
            return true;
        }));
    });
    write(event("level_up"));  // the 500th
    write(event("one_too_many"));
    // Has a row from the loop above, so it adds no name and passes although the limit has been
    // reached.
    write(event("name_7"));
    write(event("_internal"));  // internal names are not counted
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "name_7", "_internal"}));
    EXPECT_EQ(logged("I-ZUD023065"), 1u);
    EXPECT_EQ(errorEvents_, std::vector<int64_t>{8});
}

TEST_F(DAVEventIntakePartsTest, WhatAnotherConnectionChangesBetweenTwoEventsIsReadAgain) {
    takeSettings({{"measurement.store.max_stored_events_per_app", "3"}});
    // A case writes one event, changes a table through another connection, writes a second event
    // and runs its check. What the intake remembers from the first event is then out of date.
    // Relying on it would give, for example, a daily count of its own plus one instead of 100 + 1
    // = 101.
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
        {"the user properties", "DELETE FROM user_attributes WHERE name = 'tier';",
         "SELECT count(DISTINCT metadata_fingerprint) FROM raw_events;", "2\n"},
        // Four stored, so the second event pushes the two oldest out to stay within three.
        {"the raw events' count",
         "INSERT INTO raw_events SELECT * FROM raw_events; INSERT INTO raw_events SELECT * FROM raw_events;",
         "SELECT count(*) FROM raw_events;", "3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty table makes the numbers exact. In the last case one row is doubled twice to 4,
        // the second event makes 5, and 3 stay.
        sql("DELETE FROM raw_events;");
        // Set again in each round, because the user-properties case deletes "tier" between its two
        // events: the first event has the property, the second does not, and two fingerprints
        // result.
        setUserProperty("tier", "gold");
        write(event("level_up"));
        sql(c.change);
        write(event("level_up"));
        EXPECT_EQ(sql(c.check), c.expected);
    }
}

TEST_F(DAVEventIntakePartsTest, AStoredFirstOpenRaisesTheKeychainCounter) {
    const std::string appID = foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
    struct Case {
        std::optional<std::string> before;
        std::string after;
    };
    // A missing, negative or unreadable value counts as zero, so the first open makes it 1. The
    // last value is the largest a signed 64-bit integer can hold; it stays as it is instead of
    // wrapping round to a negative number.
    const Case cases[] = {
        {std::nullopt, "1"}, {"1", "2"}, {"-5", "1"}, {"junk", "1"}, {"9223372036854775807", "9223372036854775807"},
    };
    for (const auto& c : cases) {
        // Removes the value that the previous case left, which matters for the case that expects
        // none.
        DAVKeychainWrapper::deleteKeychainValueWithIdentifier("_pfo", appID);
        if (c.before) {
            ASSERT_TRUE(DAVKeychainWrapper::upsertKeychainValue(Value(*c.before), "_pfo", appID));
        }
        write(event("_f"));
        EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", appID), c.after) << c.before.value_or("none");
    }

    // A storage that rolls back counts no first open: here its limit check, which reads the
    // table's rowids to check the stored count, already finds no table.
    sql("DROP TABLE raw_events;");
    write(event("_f"));
    EXPECT_EQ(logged("I-ZUD023069"), 1u);
    EXPECT_EQ(DAVKeychainWrapper::keychainValueWithIdentifier("_pfo", appID), "9223372036854775807");
}

// The intake's front on the engine's parts alone: logged work in a run under one commit, with the
// position of the last record it took in.
class DAVIntakeFrontPartsTest : public EnginePartsFixture {
protected:
    struct Owner : runtime::Object {};

    void SetUp() override {
        EnginePartsFixture::SetUp();
        intake_.emplace(scheduler_->workerQueue(), std::vector<std::string>{}, parts_,
                        [](DAVDatabase&, uint64_t, double, bool) {});
        // The front reaches the engine through these steps, so plain functions can take the
        // engine's place. Two of them matter to the tests: isEnabled reads enabled_, and
        // updateSchedule counts its calls. The front is built on the intake and the owner, so both
        // exist before it, and the order of the members destroys it before them.
        front_.emplace(scheduler_, parts_, *intake_, *owner_,
                       DAVIntakeFront::EngineSteps{.isEnabled = [this] { return enabled_.load(); },
                                                   .setUpFailed = [] { return false; },
                                                   .startSessionInBackground = [](double) {},
                                                   .setUserProperty = [](const auto&) {},
                                                   .removeUserProperty = [](const auto&) {},
                                                   .updateSchedule = [this] { ++scheduleUpdates_; },
                                                   .keepWipeOut = [] { return true; }});
    }
    std::optional<DAVIntakePositionTable::Position> storedPosition() {
        std::optional<DAVIntakePositionTable::Position> position;
        onWorker([&] { position = parts_.intakePosition()->position(nullptr); });
        return position;
    }

    // Set from the test's thread while the front may ask for it on the worker queue, hence atomic.
    std::atomic<bool> enabled_{true};
    int scheduleUpdates_ = 0;  // on the worker queue
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    std::optional<DAVEventIntake> intake_;
    std::optional<DAVIntakeFront> front_;
};

TEST_F(DAVIntakeFrontPartsTest, ALoggedRunStoresItsEventsWithThePositionOfItsLastRecordUnderOneCommit) {
    int commits = 0;
    onWorker([&] {
        sqlite3_commit_hook(
            database_->sqliteStore()->sqliteHandle(),
            [](void* counted) {
                ++*static_cast<int*>(counted);
                return 0;
            },
            &commits);
    });
    dispatch::Semaphore held;
    // Keeps the worker queue busy until the three calls below are queued, so they are taken as one
    // run. Otherwise the number of commits and schedule updates would depend on timing.
    scheduler_->scheduleOnWorkerQueueBlockID("test", [&] { (void)held.wait(kHangSeconds); });
    front_->logEvents({event("level_up")}, DAVIntakeLog::Position{1, 10});
    front_->logEvents({event("level_down")}, DAVIntakeLog::Position{1, 20});
    front_->logEvents({nullptr}, DAVIntakeLog::Position{1, 30});  // refused, its record settled in turn
    held.signal();
    // An empty block queued behind the run: when it returns, the run and its commit are done and
    // the counters can be read.
    onWorker([] {});
    onWorker([&] { sqlite3_commit_hook(database_->sqliteStore()->sqliteHandle(), nullptr, nullptr); });
    // The two events and the position share this commit, so the database cannot hold the events
    // without the position or the position without the events.
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(scheduleUpdates_, 1) << "once for the run";
    EXPECT_EQ(sql("SELECT group_concat(name) FROM raw_events;"), "level_up,level_down\n");
    EXPECT_EQ(logged("I-ZUD023048"), 1u);
    auto position = storedPosition();
    ASSERT_TRUE(position);
    EXPECT_EQ(position->generation, 1u);
    // The refused null event still moves the position from 20 to 30. If it did not, its record
    // would stay owed although nothing can be stored for it.
    EXPECT_EQ(position->offset, 30u);
}

TEST_F(DAVIntakeFrontPartsTest, WhileDisabledALoggedEventIsDroppedAndItsPositionNotWritten) {
    enabled_ = false;
    DAVMeasurementMonitor()->setDebugModeEnabled(true);  // the front says so at the debug level
    front_->logEvents({event("level_up")}, DAVIntakeLog::Position{1, 10});
    onWorker([] {});
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events;"), "0\n");
    EXPECT_EQ(logged("I-ZUD023049"), 1u);
    auto position = storedPosition();
    ASSERT_TRUE(position);
    // The table answers even though nothing was written, so the proof is the offset: 0, not the 10
    // that came with the dropped event.
    EXPECT_EQ(position->offset, 0u);
}

// A user property set within a run writes the position in a transaction of the run's group: the
// records are settled only when the group's END keeps it, and owed again when the END fails.
TEST_F(DAVIntakeFrontPartsTest, ATransactionWithinARunSettlesItsRecordsOnlyAtTheRunsCommit) {
    // Has to exist before openDatabase(), as the connection made there is the one whose END is to
    // fail.
    ScopedFaultySqliteVfs disk;
    onWorker([&] {
        auto database = openDatabase(scheduler_->workerQueue());  // a connection on the faulty file system
        ASSERT_TRUE(database);
        DAVIntakePositionTable table(*database);
        DAVIntakeProgress progress;
        // Opens a group and writes the position in a transaction inside it, but leaves the group
        // open so that the caller decides how it ends. Even with the transaction kept, durable()
        // must not move yet, because the group can still be lost.
        auto transactionInGroup = [&] {
            ASSERT_TRUE(database->sqliteStore()->beginGroup());
            const bool kept = database->performTransaction([&] { return progress.writeIfMoved(table, nullptr); });
            progress.transactionEnded(*database, kept);
            EXPECT_EQ(progress.durable(), DAVIntakeLog::Position{}) << "kept within the group only";
        };
        progress.handed(DAVIntakeLog::Position{1, 10});
        transactionInGroup();
        disk.failWrites(SQLITE_FULL);
        // The write inside the group succeeded and is lost here, at the END. Position {1, 10} is
        // owed again, which hasUnsettledRecords() confirms.
        EXPECT_FALSE(database->sqliteStore()->commitGroup());
        disk.lift();
        EXPECT_TRUE(progress.hasUnsettledRecords());

        // No record is handed over again: the same {1, 10} is written a second time because the
        // failed END made it owed.
        transactionInGroup();
        EXPECT_TRUE(database->sqliteStore()->commitGroup());
        // progress gets no call between commitGroup() and this question, yet it now answers with
        // the committed position, and the table agrees.
        EXPECT_EQ(progress.durable(), (DAVIntakeLog::Position{1, 10}));
        EXPECT_EQ(table.position(nullptr)->offset, 10u);
    });
}

}  // namespace
}  // namespace vedtest::measurement
