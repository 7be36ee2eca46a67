#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIApplication.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using LiveTasks = std::map<uikit::UIBackgroundTaskIdentifier, std::string>;
constexpr const char kTaskName[] = "DAVAnalyticsMeasurementBackgroundTask";

// A started engine whose configuration was fetched just now, so that an upload run with
// nothing to send ends at once.
class DAVLifecycleTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the life cycle reports at the debug level
        start();
        takeSettings({});
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [this] {
            ASSERT_TRUE(DAVAppMetadataTable(*engine_->database())
                            .updateRemoteConfigSuccessfulTimestamp(clock().now(), nullptr));
        });
    }
    void TearDown() override {
        for (const auto& [task, name] : application()->liveBackgroundTasks()) application()->endBackgroundTask(task);
        EngineFixture::TearDown();
    }
    static std::shared_ptr<uikit::UIApplication> application() { return uikit::UIApplication::sharedApplication(); }
    static void post(const char* name) {
        foundation::NotificationCenter::defaultCenter().post(foundation::Notification(name, foundation::Value()));
    }
    // Holds the worker queue (and so the upload the resign queues) until released. The run
    // loop does not settle meanwhile: no settle() or wait() until then.
    std::shared_ptr<dispatch::Semaphore> holdWorker() {
        auto released = std::make_shared<dispatch::Semaphore>(0);
        engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [released] { released->wait(); });
        return released;
    }
};

TEST_F(DAVLifecycleTest, EachResignBeginsOneTaskThatForegroundOrTheUploadRunEnds) {
    auto held = holdWorker();
    post(uikit::UIApplicationWillResignActiveNotification);
    const auto first = application()->liveBackgroundTasks();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first.begin()->second, kTaskName);
    post(uikit::UIApplicationWillResignActiveNotification);
    const auto second = application()->liveBackgroundTasks();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second.begin()->first, first.begin()->first) << "the first task ended when the second began";
    post(uikit::UIApplicationWillEnterForegroundNotification);
    EXPECT_TRUE(application()->liveBackgroundTasks().empty());
    held->signal();
    finishWork();
    EXPECT_EQ(logged("I-ZUD023144"), 2u);
    EXPECT_EQ(logged("I-ZUD023142"), 2u) << "each task ended once, the upload runs found none";

    // Without the foreground, the upload run ends the task: nothing waits to be sent. The
    // worker is held until the task is seen, or the run could end it before the test looks.
    const size_t runs = logged("I-ZUD023037");
    held = holdWorker();
    post(uikit::UIApplicationWillResignActiveNotification);
    EXPECT_EQ(application()->liveBackgroundTasks().size(), 1u);
    held->signal();
    finishWork();
    EXPECT_TRUE(application()->liveBackgroundTasks().empty());
    EXPECT_EQ(logged("I-ZUD023037"), runs + 1) << "one upload run";
    EXPECT_EQ(logged("I-ZUD023142"), 3u);
}

TEST_F(DAVLifecycleTest, TheTaskEndsWhenThePlatformExpiresIt) {
    auto held = holdWorker();
    application()->enterBackground();
    EXPECT_EQ(application()->liveBackgroundTasks().size(), 1u);
    // The loop cannot settle while the worker is held: time moves by hand.
    clock().advance(uikit::UIApplication::kBackgroundTimeAllowance);
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([] { return application()->liveBackgroundTasks().empty(); },
                                                     vedtest::kHangSeconds));
    held->signal();
    finishWork();
    EXPECT_EQ(logged("I-ZUD023142"), 1u);
}

TEST_F(DAVLifecycleTest, WithoutUploadInTheBackgroundAResignOnlyWritesThePersistedState) {
    takeSettings({{"measurement.upload.upload_when_app_in_background_enabled", "0"}});
    finishWork();
    const foundation::ScopedOverride writesFail(foundation::PreferencesFile::writesFailForTesting(),
                                                true);  // each write of the suite then logs 41004
    DAVPersistedConfig::sharedInstance()->setLastFailedUploadTimestamp(123);
    post(uikit::UIApplicationWillResignActiveNotification);
    settle();
    EXPECT_GE(logged("I-ZUD041004"), 1u) << "written at once, not a second later";
    EXPECT_TRUE(application()->liveBackgroundTasks().empty());
    finishWork();
    EXPECT_EQ(logged("I-ZUD023144"), 0u);
    EXPECT_EQ(logged("I-ZUD023033"), 0u) << "no upload run";
}

TEST_F(DAVLifecycleTest, AResignCopiesTheWriteAheadLogIntoTheDatabase) {
    takeSettings({{"measurement.upload.upload_when_app_in_background_enabled", "0"}});
    engine_->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                                clock().now(), 0, {})});
    finishWork();
    const std::string log = path_ + "-wal";
    ASSERT_GT(std::filesystem::file_size(log), 0u) << "the commits sit in the log";
    post(uikit::UIApplicationWillResignActiveNotification);
    finishWork();
    EXPECT_EQ(std::filesystem::file_size(log), 0u);
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE name = 'level_up';"), "1\n");
}

// A report that came within a second of the last save waits for that second to end; the
// moments after which the app may be suspended or end without notice write it at once.
TEST_F(DAVLifecycleTest, ResignTerminateAndTheTaskEndWriteTheWaitingHealthRecord) {
    takeSettings({{"measurement.upload.upload_when_app_in_background_enabled", "0"}});
    finishWork();
    auto monitor = DAVMeasurement::monitor();
    auto storedPopulation = [] {
        foundation::UserDefaults suite(kDAVMonitorSuiteName, foundation::UserDefaults::DomainSearch::SuiteOnly);
        auto stored = suite.arrayForKey(kDAVUserDefaultsHealthMonitorKey);
        return stored ? (*stored)[1].longLongValue() : 0;
    };
    struct Case {
        const char* what;
        std::function<void()> leave;
    };
    const Case cases[] = {
        {"resign active", [] { post(uikit::UIApplicationWillResignActiveNotification); }},
        {"terminate", [] { post(uikit::UIApplicationWillTerminateNotification); }},
        {"task end",
         [this] {
             backgroundTask().swap(application()->beginBackgroundTaskWithName("upload", {}));
             backgroundTask().end();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        monitor->logWithLevel(4, 1, "saved");
        monitor->saveHealthRecordNow();  // the clock stands still: the next report waits its second
        const int64_t saved = storedPopulation();
        monitor->logWithLevel(4, 1, "waiting");
        settle();
        ASSERT_EQ(storedPopulation(), saved);
        c.leave();
        EXPECT_EQ(storedPopulation(), saved + 1);
    }
}

TEST_F(DAVLifecycleTest, AConfigurationAWeekOldIsFetchedOnActivationWhileInternalEventsAreBlacklisted) {
    struct Case {
        bool blacklisted;
        double clockMove;  // after the configuration was taken
        bool fetched;
    };
    const Case cases[] = {
        {true, 8 * kDay, true},
        {true, -8 * kDay, true},  // a clock set back counts the same
        {true, 6 * kDay, false},
        {false, 8 * kDay, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clockMove);
        takeSettings({{"measurement.upload.blacklist_internal", c.blacklisted ? "1" : "0"}});
        finishWork();
        log_.clear();
        clock().setNow(clock().now() + c.clockMove);
        post(uikit::UIApplicationDidBecomeActiveNotification);
        finishWork();
        EXPECT_EQ(logged("I-ZUD023126"), c.fetched ? 1u : 0u);
        clock().setNow(clock().now() - c.clockMove);
    }
}

TEST_F(DAVLifecycleTest, NetworkLogLinesReachTheMonitorAtItsLevels) {
    struct Case {
        int networkLevel;
        int loggerLevel;  // as the monitor prints its level
        bool kept;        // in the health record
    };
    const Case cases[] = {
        {3, 3, true},   // monitor 1
        {4, 4, true},   // monitor 4
        {5, 4, false},  // monitor 3
        {6, 5, false},  // monitor 6
        {7, 7, false},  // monitor 7
        {9, 4, false},  // monitor 3
    };
    auto monitor = DAVMeasurement::monitor();
    utilities::DUROzozureLoggerDelegate& logger = *engine_;  // as the network object holds it
    for (const auto& c : cases) {
        SCOPED_TRACE(c.networkLevel);
        settle();
        monitor->clearMonitoringData();
        log_.clear();
        logger.DUROzozure_logWithLevel(c.networkLevel, 24998, "network line", foundation::Value("context"));
        settle();
        const auto printed = log_.entriesWithCode("I-ZUD024998");
        ASSERT_EQ(printed.size(), 1u);
        EXPECT_EQ(printed[0].level, c.loggerLevel);
        EXPECT_EQ(printed[0].message, "network line: context");
        clock().advance(kDay + 1);
        const auto health = monitor->monitoringDataForDispatchWithSamplePeriod(kDay, clock().now());
        EXPECT_EQ(health && health->find("network line") != std::string::npos, c.kept) << health.value_or("");
    }
    logger.DUROzozure_logWithLevel(5, 24997, "no context");
    logger.DUROzozure_logWithLevel(5, 24997, "null context", foundation::Value());
    settle();
    const auto bare = log_.entriesWithCode("I-ZUD024997");
    ASSERT_EQ(bare.size(), 2u);
    EXPECT_EQ(bare[0].message, "no context");
    EXPECT_EQ(bare[1].message, "null context");
}

// After a normal end the file alone must hold every stored row: a backup or copy of it, or a
// log lost beside it, loses nothing. The notification itself waits for the work queued before.
TEST_F(DAVLifecycleTest, TerminationLeavesEveryStoredRowInTheFileAlone) {
    takeSettings({{"measurement.upload.upload_when_app_in_background_enabled", "0"}});
    for (int i = 0; i < 30; ++i) {
        engine_->logEvent({DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                                    clock().now(), 0, {})});
    }
    post(uikit::UIApplicationWillTerminateNotification);
    EXPECT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);
    const std::string copy = temporaryPath() + "/copy.sql";
    ASSERT_TRUE(copyFileInAnotherProcess(path_, copy));
    EXPECT_EQ(sqliteProgram(copy, "SELECT count(*) FROM raw_events WHERE name = 'level_up';"), "30\n");
    EXPECT_EQ(logged("I-ZUD023146"), 0u);
}

}  // namespace
}  // namespace vedtest::measurement
