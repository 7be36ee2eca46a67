// The session reporter on the virtual clock, driven as the screen-view reporter drives it
// (activity and screen changes, the app's activity answered by a registered screen-view
// reporter double), with the engine's own session start and the session-number back-fill.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "platform/dispatch/Mutex.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// What the app-activity double answers; the class it registers reads it.
std::atomic<bool> gSessionTestAppActive{false};

// The parts of a heard event that the tests compare, kept so that the list need not hold the event
// itself.
struct LoggedSessionEvent {
    std::string name;
    foundation::Dictionary parameters;
};

// Drives one session reporter by hand and collects the session events that result. A test calls
// startEngine() first, since that fills engine_ and reporter_, then moves the app and the clock
// with becomeActive(), resignActive() and passTime(). Each of these ends in drain(), so
// takeEvents() and the stored state can be read straight afterwards.
class DAVSessionReporterTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);
        // The flag is global and would otherwise carry over the state in which an earlier test
        // left the app.
        gSessionTestAppActive = false;
        screenViewReporter_.emplace([] {
            struct Reporter : runtime::Object {};
            auto cls = runtime::Class::make<Reporter>("DAVScreenViewReporter");
            // The class is made anew for each test, but this object is created once and never
            // freed, so sharedInstance gives the same one throughout the run.
            static auto* shared = new std::shared_ptr<Reporter>(std::make_shared<Reporter>());
            cls->addClassMethod<runtime::Id()>("sharedInstance", []() -> runtime::Id { return *shared; });
            cls->addInstanceMethod<Reporter, bool()>("isAppActive",
                                                     [](Reporter&) { return gSessionTestAppActive.load(); });
            return cls;
        }());
        // Only "_s", "_e" and "_ab" are kept. An ordinary event such as "level_up" is ignored, so
        // an empty list means no session event, not no event at all.
        listener_ = DAVAnalytics::addLogEventListener([this](const std::shared_ptr<DAVEvent>& event) {
            const std::string& name = event->name();
            if (name != "_s" && name != "_e" && name != "_ab") return;
            // Pairs with the lock in takeEvents(), so the list may be filled on one thread and
            // emptied on another.
            dispatch::MutexLock lock(eventsMutex_);
            events_.push_back({name, event->parameters()});
        });
    }
    void TearDown() override {
        // The listener captures this fixture, so it has to go before the fixture's members do.
        DAVAnalytics::removeLogEventListener(listener_);
        reporter_.reset();
        EngineFixture::TearDown();
    }

    // The analytics layer started with an enabled engine whose set-up made the reporter.
    void startEngine() {
        markOpenedBefore();
        DAVAnalytics::startWithAppID(kAppID, "fa", {});
        // Besides waiting, this fetches the shared engine into engine_, which the next lines
        // depend on.
        drain();
        ASSERT_TRUE(engine_);
        reporter_ = engine_->sessionReporter();
        ASSERT_TRUE(reporter_);
        ASSERT_TRUE(reporter_->isReportingEnabled());
    }
    // The gate, "DAVAnalyticsQueue" and the worker queue have run what was queued, and what
    // that queued in turn. Virtual time stands still meanwhile (waiting for those queues
    // through the run loop would move it on to the next deadline once the main thread idles),
    // so every engagement measured is exactly the time the test passed.
    void drain() {
        // Work on one queue can queue more on the other, so a single pass is not enough. In each
        // round a marker block is queued behind the work already waiting, and its flag shows that
        // this work has run.
        for (int round = 0; round < 3; ++round) {
            // The block shares ownership of the flag, so a block that runs after the wait has
            // given up still writes to live memory.
            auto analyticsDone = std::make_shared<std::atomic<bool>>(false);
            DAVAnalytics::queueOperationWithBlock([analyticsDone] { *analyticsDone = true; });
            waitInRealTime(*analyticsDone);
            // Until the engine exists there is no worker queue to wait for. A later round picks
            // the engine up once the analytics queue has created it.
            if (!DAVMeasurement::hasSharedInstance()) continue;
            engine_ = DAVMeasurement::sharedInstance();
            auto workerDone = std::make_shared<std::atomic<bool>>(false);
            engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [workerDone] { *workerDone = true; });
            waitInRealTime(*workerDone);
        }
        settle();
    }
    static void waitInRealTime(const std::atomic<bool>& done) {
        // Uses the steady clock because virtual time does not move here. The limit turns a hang
        // into a failed assertion.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
        while (!done && std::chrono::steady_clock::now() < limit) {
            settle();  // the main queue keeps running: the worker may wait for it
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(done);
    }
    void becomeActive() {
        // Set before the reporter is told, so that a question about the app's state asked during
        // the call is answered with active.
        gSessionTestAppActive = true;
        reporter_->handleAppDidBecomeActive();
        drain();
    }
    void resignActive(const std::shared_ptr<DAVScreen>& screen = nullptr) {
        // The order is the reverse of becomeActive(): the reporter hears of the change while the
        // app still counts as active, and the flag drops before drain().
        reporter_->handleAppWillResignActiveWithScreen(screen);
        gSessionTestAppActive = false;
        drain();
    }
    void passTime(double seconds) {
        // wait() moves the virtual clock, then drain() lets the queues finish what fell due
        // without moving it further.
        wait(seconds);
        drain();
    }
    std::shared_ptr<DAVPersistedConfig> persisted() { return DAVPersistedConfig::sharedInstance(); }
    // Hands over the events and leaves the list empty, so each call gives only what was heard
    // since the one before. Tests also call it just to discard events between cases.
    std::vector<LoggedSessionEvent> takeEvents() {
        dispatch::MutexLock lock(eventsMutex_);
        return std::exchange(events_, {});
    }
    static std::vector<std::string> names(const std::vector<LoggedSessionEvent>& events) {
        std::vector<std::string> found;
        for (const auto& event : events) found.push_back(event.name);
        return found;
    }
    // The stored "_sid" and "_sno" ("-" for none).
    std::string storedSessionProperties() {
        std::string found;
        // The table is read on the worker queue, and the synchronous call has filled the string by
        // the time it returns. This must not be called from the worker queue itself, where such a
        // call runs nothing.
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            for (const char* name : {"_sid", "_sno"}) {
                auto attribute = DAVUserAttributesTable(*engine_->database()).userAttributeWithName(name, nullptr);
                if (!found.empty()) found += " ";
                found += attribute ? std::to_string(attribute->value()->int64Value()) : "-";
            }
        });
        return found;
    }
    // Seconds until the alarm's pending run; nothing when idle.
    std::optional<double> secondsUntil(const std::shared_ptr<DAVAlarm>& alarm) {
        auto due = alarm->scheduledTimestamp();
        // Keeps an idle alarm distinct from one due now, which gives 0.
        if (!due) return std::nullopt;
        return due->timeIntervalSince1970() - clock().now();
    }

    std::optional<runtime::ScopedClass> screenViewReporter_;
    std::shared_ptr<DAVSessionReporter> reporter_;
    DAVAnalytics::ListenerToken listener_ = 0;
    dispatch::Mutex eventsMutex_;
    std::vector<LoggedSessionEvent> events_;  // the session events heard, in order
};

TEST_F(DAVSessionReporterTest, BecomingActiveStartsASessionOnlyOnceTheLastActivityIsBeyondTheTimeOut) {
    startEngine();
    struct Case {
        const char* what;
        double lastActivityOffset;  // seconds, added to now
        bool starts;
    };
    // The time-out lies between 1200 and 1860 seconds. The last case puts the last activity 1860
    // seconds in the future, which also counts as expired, so the gap matters in both directions.
    const Case cases[] = {
        {"20 min after the last activity", -20 * 60, false},
        {"31 min after the last activity", -31 * 60, true},
        {"a clock moved back by 31 min", 31 * 60, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, so that a start always gives 5 and no start leaves 4.
        persisted()->setSessionNumber(4);
        persisted()->setLastSessionActivityClockTime(clock().now() + c.lastActivityOffset);
        becomeActive();
        auto events = takeEvents();
        if (!c.starts) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(persisted()->sessionNumber(), 4);
        } else {
            ASSERT_EQ(names(events), std::vector<std::string>{"_s"}) << "at once, immediate start being on";
            // The session ID is the start time in whole seconds. The comparison holds because
            // drain() leaves the virtual clock where it was.
            const int64_t now = int64_t(clock().now());
            EXPECT_EQ(parameterInteger(events[0].parameters, "_sno"), 5);
            EXPECT_EQ(parameterInteger(events[0].parameters, "_sid"), now);
            EXPECT_EQ(storedSessionProperties(), std::to_string(now) + " 5");
            EXPECT_FALSE(persisted()->startNewSession());
            EXPECT_EQ(persisted()->lastSessionActivityClockTime(), clock().now());
        }
        // Checked for every case: becoming active arms the hourly engagement timer whether or not
        // a session starts.
        EXPECT_EQ(secondsUntil(reporter_->userEngagementTimerForTesting()), 3600);
        // Puts the app back in the background, and the events this causes are dropped so that the
        // next case begins with an empty list.
        resignActive();
        takeEvents();
    }
}

TEST_F(DAVSessionReporterTest, WithoutImmediateStartThePendingStartWaitsForTheMinimumLessTheBankedTime) {
    struct Case {
        const char* what;
        Settings settings;
        std::vector<std::string> resignEvents;
        double banked;  // seconds banked by leaving after 4 s
    };
    const Case cases[] = {
        {"default engagement", {}, {"_e"}, 0},
        // The "_e" at resigning is redundant: the freeride clock keeps running and its time is banked.
        {"efficient lifecycle engagement",
         {{"measurement.collection.efficient_engagement_reporting_enabled", "1"},
          {"measurement.lifecycle.app_backgrounded_tracking", "1"},
          {"measurement.lifecycle.app_backgrounded_engagement", "1"}},
         {"_e", "_ab"},
         4},
    };
    startEngine();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings settings = c.settings;
        settings.push_back({"measurement.sessions.immediate_start_enabled", "0"});
        takeSettings(settings);
        // Stores a known session first, so that the check for "- -" below proves a removal and not
        // merely that nothing was ever stored.
        reporter_->setSessionID(111, 1);
        drain();
        ASSERT_EQ(storedSessionProperties(), "111 1");
        persisted()->setLastSessionActivityClockTime(0);  // never active: expired
        // Read before activation, because the start that comes later must give exactly one more.
        const int64_t number = persisted()->sessionNumber();

        becomeActive();
        EXPECT_TRUE(takeEvents().empty());
        EXPECT_EQ(storedSessionProperties(), "- -") << "removed while the start is pending";
        // With immediate start off, the new session has to wait out the minimum interval of 10
        // seconds.
        EXPECT_EQ(secondsUntil(reporter_->sessionStartTimerForTesting()), 10);

        passTime(4);
        resignActive();
        auto events = takeEvents();
        EXPECT_EQ(names(events), c.resignEvents);
        ASSERT_FALSE(events.empty());
        // The first event is "_e" in both cases, and the 4 seconds spent active are reported as
        // 4000 milliseconds whether or not they are also banked.
        EXPECT_EQ(parameterInteger(events[0].parameters, "_et"), 4000);
        EXPECT_EQ(persisted()->engagementTimeBeforeSessionStart(), c.banked);
        // Resigning cancels both timers, so the 60 seconds spent in the background below cannot
        // start a session.
        EXPECT_FALSE(reporter_->sessionStartTimerForTesting()->scheduledTimestamp());
        EXPECT_FALSE(reporter_->userEngagementTimerForTesting()->scheduledTimestamp());

        passTime(60);  // back within the time-out
        becomeActive();
        // Without banked time the wait is the full 10 seconds again. With 4 banked it is 10 - 4 =
        // 6, so time spent before the interruption counts towards the minimum.
        EXPECT_EQ(secondsUntil(reporter_->sessionStartTimerForTesting()), 10 - c.banked);
        passTime(10 - c.banked);
        events = takeEvents();
        ASSERT_EQ(names(events), std::vector<std::string>{"_s"});
        EXPECT_EQ(parameterInteger(events[0].parameters, "_sno"), number + 1);
        // The ID is the time at which the pending start ran, not the time at which the app became
        // active.
        EXPECT_EQ(storedSessionProperties(), std::to_string(int64_t(clock().now())) + " " + std::to_string(number + 1));
        resignActive();
        takeEvents();
    }
}

TEST_F(DAVSessionReporterTest, TheEngagementTimerNotifiesAndThenLogsEngagementEveryHour) {
    startEngine();
    // Gets one entry per notification, so its length also shows how often the timer fired.
    std::vector<bool> rearmedBeforeNotification;
    auto token = foundation::NotificationCenter::defaultCenter().addObserver(
        kDAVSessionReporterEngagementTimerDidFire, Value(), [&](const auto&) {
            // Logging "_e" re-arms the timer: armed here would mean "_e" came first.
            rearmedBeforeNotification.push_back(
                reporter_->userEngagementTimerForTesting()->scheduledTimestamp().has_value());
        });
    persisted()->setLastSessionActivityClockTime(clock().now());
    becomeActive();
    // Stops one second short of the hour to show that nothing is logged early. The next second
    // makes it fire.
    passTime(3599);
    EXPECT_TRUE(takeEvents().empty());
    passTime(1);
    passTime(3600);
    // The observer writes to a local by reference, so it is removed before that local goes away.
    foundation::NotificationCenter::defaultCenter().removeObserver(token);
    auto events = takeEvents();
    EXPECT_EQ(rearmedBeforeNotification, (std::vector<bool>{false, false}));
    ASSERT_EQ(names(events), (std::vector<std::string>{"_e", "_e"}));
    // Both events carry one hour, 3600 × 1000 milliseconds. The second is therefore measured from
    // the first and not from activation, which would give twice as much.
    for (const auto& event : events) EXPECT_EQ(parameterInteger(event.parameters, "_et"), 3'600'000);
    EXPECT_EQ(persisted()->lastSessionActivityClockTime(), clock().now());
}

TEST_F(DAVSessionReporterTest, AScreenChangeLogsTheLeftScreensEngagementFromOneSecondOn) {
    struct Case {
        const char* what;
        bool efficient;
        bool redundantRemoval;
        double engaged;
        bool logged;
    };
    const Case cases[] = {
        {"1.0 s", false, false, 1.0, true},
        {"efficient", true, false, 1.0, true},
        {"efficient with redundant removal", true, true, 1.0, false},
        {"0.9 s", false, false, 0.9, false},  // last: whole seconds keep the clock's sums exact
    };
    startEngine();
    // Once is enough: all the cases together take only seconds of virtual time, well inside the
    // time-out, so no "_s" mixes with the expected events.
    persisted()->setLastSessionActivityClockTime(clock().now());
    auto left = std::make_shared<DAVScreen>("Basket", "BasketViewController", 42);
    auto entered = std::make_shared<DAVScreen>(std::nullopt, "PaymentViewController", 43);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        takeSettings({{"measurement.collection.efficient_engagement_reporting_enabled", c.efficient ? "1" : "0"},
                      {"measurement.collection.redundant_engagement_removal_enabled", c.redundantRemoval ? "1" : "0"}});
        becomeActive();
        passTime(c.engaged);
        // With no screen left behind nothing is logged, and the engaged time is not used up
        // either: the following call still reports the full 1000 milliseconds.
        reporter_->handleScreenDidChangeFromScreen(nullptr, entered);
        reporter_->handleScreenDidChangeFromScreen(left, entered);
        drain();
        auto events = takeEvents();
        if (!c.logged) {
            EXPECT_TRUE(events.empty());
        } else {
            ASSERT_EQ(names(events), std::vector<std::string>{"_e"});
            const auto& parameters = events[0].parameters;
            EXPECT_EQ(parameterInteger(parameters, "_et"), 1000);
            EXPECT_EQ(parameterText(parameters, "_sn"), "Basket");
            EXPECT_EQ(parameterText(parameters, "_sc"), "BasketViewController");
            EXPECT_EQ(parameterInteger(parameters, "_si"), 42);
            // "_fr" is present only with efficient reporting. An absent parameter compares equal
            // to nullopt.
            EXPECT_EQ(parameterInteger(parameters, "_fr"), c.efficient ? std::optional<int64_t>(1) : std::nullopt);
        }
        if (c.efficient) {
            passTime(2);
            // With 1.0 second engaged and 2 more passed this is 3000 milliseconds, even in the
            // case where an "_e" was logged after the first second.
            EXPECT_EQ(reporter_->cutFreerideEngagementTimeMillis(), int64_t((c.engaged + 2) * 1000))
                << "a redundant \"_e\" leaves the freeride clock running";
            passTime(1);
            EXPECT_EQ(reporter_->cutFreerideEngagementTimeMillis(), 1000) << "measured from the last cut";
        } else {
            // Without efficient reporting there is no freeride time to cut, however long the app
            // was active.
            EXPECT_EQ(reporter_->cutFreerideEngagementTimeMillis(), 0);
        }
        resignActive();
        takeEvents();
    }
}

// Each case spends 5 seconds active and then leaves. Which events follow, and whether "_ab"
// carries the time, depends on the settings alone.
TEST_F(DAVSessionReporterTest, ResigningReportsTheAppBackgroundedWithTheEngagementItsSettingsAsk) {
    struct Case {
        const char* what;
        Settings settings;
        std::vector<std::string> names;
        // The "_et" expected on "_ab". Nothing means that the parameter must be absent, which is
        // not the same as 0.
        std::optional<int64_t> backgroundedMillis;
    };
    const Case cases[] = {
        {"all four lifecycle settings",
         {{"measurement.collection.efficient_engagement_reporting_enabled", "1"},
          {"measurement.collection.redundant_engagement_removal_enabled", "1"},
          {"measurement.lifecycle.app_backgrounded_tracking", "1"},
          {"measurement.lifecycle.app_backgrounded_engagement", "1"}},
         {"_ab"},
         5000},
        {"lifecycle engagement off",
         {{"measurement.collection.efficient_engagement_reporting_enabled", "1"},
          {"measurement.lifecycle.app_backgrounded_tracking", "1"}},
         {"_e", "_ab"},
         std::nullopt},
        {"app backgrounded tracking off", {}, {"_e"}, std::nullopt},
    };
    startEngine();
    persisted()->setLastSessionActivityClockTime(clock().now());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        takeSettings(c.settings);
        becomeActive();
        passTime(5);
        resignActive();
        auto events = takeEvents();
        EXPECT_EQ(names(events), c.names);
        ASSERT_FALSE(events.empty());
        // "_ab" comes last when it is logged, after any "_e". The case without background tracking
        // has none, so there is no time to compare.
        if (events.back().name == "_ab") {
            EXPECT_EQ(parameterInteger(events.back().parameters, "_et"), c.backgroundedMillis);
        }
    }
}

TEST_F(DAVSessionReporterTest, WithReportingOffActivationOnlyRestartsTheClocksAndTheEngagementTimer) {
    startEngine();
    engine_->setEnabled(false);
    drain();
    ASSERT_FALSE(reporter_->isReportingEnabled());
    // Makes the session count as expired, so that activation would start a new one if reporting
    // were on.
    persisted()->setLastSessionActivityClockTime(0);

    // Lets 30 seconds go by before activation. Without them, an engagement time of 0 would not
    // show that the clocks had restarted.
    passTime(30);
    becomeActive();
    EXPECT_EQ(reporter_->incurredEngagementTime(), 0) << "the clocks restarted";
    EXPECT_EQ(secondsUntil(reporter_->userEngagementTimerForTesting()), 3600);
    // The need for a new session is remembered although no timer is armed for it. Turning
    // reporting back on at the end of the test acts on it.
    EXPECT_TRUE(persisted()->startNewSession());
    EXPECT_FALSE(reporter_->sessionStartTimerForTesting()->scheduledTimestamp());
    // Fires the engagement timer with reporting off: it logs nothing but arms itself for another
    // hour.
    passTime(3600);
    EXPECT_TRUE(takeEvents().empty()) << "neither \"_s\" nor \"_e\"";
    EXPECT_EQ(secondsUntil(reporter_->userEngagementTimerForTesting()), 3600) << "re-armed all the same";

    // Negative intervals are raised to 0 with one log entry each, here -5 for the minimum interval
    // and -1 for the time-out below, each under its own code.
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test",
                                                           [&] { reporter_->setMinimumSessionIntervalForTesting(-5); });
    settle();  // the monitor's console lines
    EXPECT_EQ(reporter_->minimumSessionInterval(), 0);
    EXPECT_EQ(logged("I-ZUD033000"), 1u);
    engine_->setSessionTimeoutInterval(-1);
    drain();
    EXPECT_EQ(reporter_->timeoutSessionInterval(), 0);
    EXPECT_EQ(logged("I-ZUD033001"), 1u);

    engine_->setEnabled(true);  // the pending start is due at once
    drain();
    // Adds no time. It only gives a start that is due now the chance to run.
    passTime(0);
    EXPECT_EQ(names(takeEvents()), std::vector<std::string>{"_s"});
}

TEST_F(DAVSessionReporterTest, AnUnknownUptimeGivesZeroEngagement) {
    startEngine();
    persisted()->setLastSessionActivityClockTime(clock().now());
    becomeActive();
    passTime(5);
    // A boot time of 0 makes the uptime unknown. Although 5 seconds have passed, the event is
    // still logged, with an "_et" of 0 and one entry in the log.
    clock().setBootTime(0);
    reporter_->logUserEngagementEvent();
    drain();
    auto events = takeEvents();
    ASSERT_EQ(names(events), std::vector<std::string>{"_e"});
    EXPECT_EQ(parameterInteger(events[0].parameters, "_et"), 0);
    EXPECT_EQ(logged("I-ZUD033004"), 1u);
}

// The app never becomes active in this test, so everything below happens in the background.
TEST_F(DAVSessionReporterTest, AnEventInTheBackgroundExtendsALiveSessionAndStartsAnExpiredOne) {
    startEngine();
    takeSettings({{"measurement.lifecycle.app_in_background_parameter", "1"}});
    persisted()->setSessionNumber(2);
    // Ten minutes ago, which is within the time-out, so the session is still alive when the first
    // event arrives.
    const double lastActivity = clock().now() - 600;
    persisted()->setLastSessionActivityClockTime(lastActivity);
    const foundation::Dictionary extend{{"extend_session", Value(int64_t(1))}};

    DAVAnalytics::logEventWithName("level_up", extend);
    drain();
    EXPECT_TRUE(takeEvents().empty());
    EXPECT_EQ(persisted()->lastSessionActivityClockTime(), clock().now()) << "extended";
    engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] { reportSessionStart(clock().now(), true); });
    EXPECT_TRUE(takeEvents().empty()) << "nothing within a live session";
    EXPECT_EQ(persisted()->sessionNumber(), 2);

    // Counted from the extension just made, 31 minutes is beyond the time-out, so the same event
    // now starts a session.
    passTime(31 * 60);
    DAVAnalytics::logEventWithName("level_up", extend);
    drain();
    auto events = takeEvents();
    ASSERT_EQ(names(events), std::vector<std::string>{"_s"});
    const int64_t now = int64_t(clock().now());
    EXPECT_EQ(parameterInteger(events[0].parameters, "_sid"), now);
    // One more than the 2 set above: neither the extension nor the start requested within the live
    // session used up a number.
    EXPECT_EQ(parameterInteger(events[0].parameters, "_sno"), 3);
    EXPECT_EQ(parameterInteger(events[0].parameters, "_aib"), 1);
    EXPECT_EQ(storedSessionProperties(), std::to_string(now) + " 3");
    // Looks at the stored rows as well as the events heard: the only "_s" in the database is the
    // one from the expired session.
    EXPECT_EQ(sql("SELECT count(1) FROM raw_events WHERE name = '_s';"), "1\n");
}

TEST_F(DAVSessionReporterTest, TheSessionNumberIsBackFilledFromTheStartCountAndCarriesOn) {
    {
        // The count has to be in the database before the engine starts, because the number is
        // filled in during the start. The braces let go of this database handle first.
        auto database = openDatabase();
        ASSERT_TRUE(database);
        auto aggregates = DAVEventAggregates::initWithName("_s", 7, 0, 0, 0);
        ASSERT_TRUE(DAVEventAggregatesTable(*database).updateEventAggregates(aggregates.get(), nullptr));
    }
    startEngine();
    // Taken from the 7 stored for "_s" above.
    EXPECT_EQ(persisted()->sessionNumber(), 7);

    passTime(31 * 60);  // the session live at the start has expired
    becomeActive();
    auto events = takeEvents();
    ASSERT_EQ(names(events), std::vector<std::string>{"_s"});
    EXPECT_EQ(parameterInteger(events[0].parameters, "_sno"), 8);

    // The next launch's reporter reads the number back from the stored state.
    resignActive();
    takeEvents();
    // Writes the number 8 out, so that the separate config object created next under the same name
    // can read it.
    persisted()->synchronizeToDisk();
    // A second reporter with its own config stands for the next launch, so the number can reach it
    // only through the stored state.
    auto relaunched = DAVSessionReporter::initWithPersistedConfig(DAVPersistedConfig::create(kDAVPersistedConfigName));
    relaunched->setReportingEnabled(true);
    passTime(31 * 60);
    // Set by hand because becomeActive() would drive reporter_ and not the relaunched one.
    gSessionTestAppActive = true;
    relaunched->handleAppDidBecomeActive();
    drain();
    events = takeEvents();
    ASSERT_EQ(names(events), std::vector<std::string>{"_s"});
    // Continues from the stored 8. Had the number been back-filled again or begun afresh, it would
    // not be 9.
    EXPECT_EQ(parameterInteger(events[0].parameters, "_sno"), 9);
}

}  // namespace
}  // namespace vedtest::measurement
