#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVWipeout.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ScopedOverride.h"
#include "testing/Program.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

constexpr const char kOldAppID[] = "1:1234:ios:0ld0";
constexpr double kResetTime = 1'700'005'400;                // half past an hour
constexpr int64_t kResetFirstOpenTime = 1'700'006'400'000;  // "_fot": the next whole hour, ms

class DAVDataResetTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the reset reports at the debug level
        // The installation's DOZ app ID, which the set-up compares with the persisted one.
        ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                             {{"VAZURU_APP_ID", Value(kAppID)}}));
    }
    // The app asks for a reset at kResetTime, from a queue of its own (as the analytics
    // layer's), while the main thread serves the main queue.
    void resetAt(double time) {
        clock().setNow(time);
        DAVAnalytics::load();
        auto done = std::make_shared<std::atomic<bool>>(false);
        dispatch::globalQueue(dispatch::Priority::Default)->async([engine = engine_, done] {
            engine->resetAnalyticsData();
            *done = true;
        });
        ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        finishWork();
    }
    static std::optional<std::string> appInstanceID() { return DAVPersistedConfig::sharedInstance()->appInstanceID(); }
    std::vector<StoredEvent> firstOpens() {
        std::vector<StoredEvent> found;
        for (auto& event : stored()) {
            if (event.name == "_f") found.push_back(event);
        }
        return found;
    }
    void logEvent(const char* name) {
        engine_->logEvent({DAVEvent::initWithOrigin(Value("app"), true, Value(name), clock().now(), 0, {})});
        finishWork();
    }
};

TEST_F(DAVDataResetTest, ASettingAtZeroRefusesTheReset) {
    start();
    takeSettings({{"measurement.api.reset_analytics_data", "0"}});
    logEvent("kept");
    const auto before = appInstanceID();
    resetAt(kResetTime);
    // The refusal (23169) is a level the console does not print: what shows is that nothing
    // was wiped.
    EXPECT_EQ(logged("I-ZUD023171"), 0u);
    EXPECT_EQ(logged("I-ZUD023168"), 0u);
    EXPECT_EQ(appInstanceID(), before);
    EXPECT_EQ(storedNames(), std::vector<std::string>{"kept"});
}

TEST_F(DAVDataResetTest, AResetWhileEnabledStartsTheInstallationOver) {
    start();
    logEvent("before_reset");
    const auto before = appInstanceID();
    ASSERT_TRUE(before);
    std::string metadataBefore = sql("SELECT group_concat(DISTINCT metadata_fingerprint) FROM raw_events;");
    metadataBefore.pop_back();  // the line's end
    const auto reporter = engine_->sessionReporter();
    resetAt(kResetTime);
    logEvent("after_reset");
    // Nothing the intake kept of the old file holds for the new one.
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE metadata_fingerprint NOT IN (SELECT metadata_fingerprint "
                  "FROM raw_events_metadata);"),
              "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM raw_events WHERE metadata_fingerprint IN (" + metadataBefore + ");"), "0\n")
        << "the new app instance ID is in the metadata";
    EXPECT_EQ(sql("SELECT daily_events_count FROM app_metadata;"), sql("SELECT count(*) FROM raw_events;"));
    EXPECT_EQ(sql("SELECT count FROM raw_events_count;"), sql("SELECT count(*) FROM raw_events;"));

    EXPECT_NE(appInstanceID(), before);
    EXPECT_TRUE(appInstanceID());
    auto firstOpenTime = storedUserAttribute("_fot");
    ASSERT_TRUE(firstOpenTime);
    EXPECT_EQ(firstOpenTime->value()->int64Value(), kResetFirstOpenTime);
    const auto names = storedNames();
    EXPECT_EQ(names.front(), "_f") << "nothing of before the reset is left";
    const auto opens = firstOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(parameterText(opens[0].event->parameters(), "_pdoz"), kAppID);
    EXPECT_DOUBLE_EQ(opens[0].timestamp, kResetTime);
    EXPECT_NE(engine_->sessionReporter(), reporter) << "a new session reporter";
    EXPECT_TRUE(engine_->sessionReporter()->isReportingEnabled());
    EXPECT_EQ(logged("I-ZUD023168"), 1u);
}

TEST_F(DAVDataResetTest, AResetWhileDisabledReportsFirstOpenOnceAtTheNextEnable) {
    start();
    // The app's persisted choice, as the analytics switch writes it.
    DAVPersistedConfig::sharedInstance()->setMeasurementEnabledState(2);
    engine_->setEnabled(false);
    finishWork();
    resetAt(kResetTime);
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->measurementEnabledState(), 2) << "the app's choice stays";
    EXPECT_TRUE(storedNames().empty());
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->deferredAnalyticsCollection(), Value(1));

    clock().advance(2 * 3600);
    engine_->setEnabled(true);
    finishWork();
    engine_->setEnabled(true);
    finishWork();
    const auto opens = firstOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_DOUBLE_EQ(opens[0].timestamp, kResetTime);
    EXPECT_EQ(storedUserAttribute("_fot")->value()->int64Value(), kResetFirstOpenTime);
}

// A database file that cannot be deleted keeps none of its rows, whichever wipe-out meets it.
TEST_F(DAVDataResetTest, AnUndeletableDatabaseFileIsEmptiedInstead) {
    struct Case {
        const char* wipeout;
        bool atSetUp;  // the app ID changed since the last launch; else the app's reset
    };
    const Case cases[] = {{"app ID change at set-up", true}, {"reset", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wipeout);
        relaunchApp();
        std::filesystem::remove_all(std::filesystem::path(path_).parent_path());
        log_.clear();
        markOpenedBefore();
        sql("INSERT INTO purchase_transactions VALUES ('bought before');");
        const foundation::ScopedOverride failing(foundation::FileManager::failingRemovalPathForTesting(), path_);
        if (c.atSetUp) {
            DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string(kOldAppID));
            firstOpenBehind_ = false;  // the installation's database is already there
            start();
        } else {
            start();
            resetAt(kResetTime);
        }
        settle();
        EXPECT_EQ(logged(c.atSetUp ? "I-ZUD023014" : "I-ZUD012055"), 1u);
        EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
        EXPECT_NE(storedUserAttribute("_fot")->value()->int64Value(), kOpenedBefore) << "a first open anew";
        const auto opens = firstOpens();
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(parameterText(opens[0].event->parameters(), "_pdoz"), c.atSetUp ? kOldAppID : kAppID);
        firstOpenBehind_ = true;
    }
}

// What a kill at a step of a wipe-out leaves is the container as it stood there: each step's
// copy, started as the next launch, is found wiped out whole (nothing of before, a new app
// instance ID, one first open with the app ID of before), whether or not a record of the reset
// waits in an intake log (the engine's reset here has none).
TEST_F(DAVDataResetTest, AWipeOutKilledAtAnyStepIsFinishedAtTheNextStart) {
    namespace fs = std::filesystem;
    const auto& steps = DAVWipeout::kStepsForTesting;
    struct Case {
        const char* wipeout;
        bool atSetUp;  // the app ID changed since the last launch; else the app's reset
    };
    for (const Case& c : {Case{"app ID change at set-up", true}, Case{"reset", false}}) {
        SCOPED_TRACE(c.wipeout);
        relaunchApp();
        fs::remove_all(fs::path(path_).parent_path());
        DAVPersistedConfig::sharedInstance()->clearValues();
        std::map<std::string, fs::path> containers;
        // Copied by another process: the engine holds the database open.
        const auto copyAtEachStep = [&] {
            DAVWipeout::observeStepsForTesting([&](std::string_view step) {
                const fs::path copy = temporaryPath() + "/" + (c.atSetUp ? "set-up " : "reset ") + std::string(step);
                Program cp({"/bin/cp", "-a", containerPath(), copy.string()}, {}, "/dev/null", "/dev/null",
                           "/dev/null");
                EXPECT_EQ(cp.waitForExit(kHangSeconds), 0);
                containers[std::string(step)] = copy;
            });
        };
        std::optional<std::string> before;
        if (c.atSetUp) {
            markOpenedBefore();
            sql("INSERT INTO purchase_transactions VALUES ('bought before');");
            DAVPersistedConfig::sharedInstance()->setAppIDFromDOZ(std::string(kOldAppID));
            DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
            firstOpenBehind_ = false;
            copyAtEachStep();
            start();
        } else {
            start();
            logEvent("before_reset");
            before = appInstanceID();
            DAVPersistedConfig::sharedInstance()->synchronizeToDisk();
            copyAtEachStep();
            resetAt(kResetTime);
        }
        DAVWipeout::observeStepsForTesting(nullptr);
        for (const std::string_view stepName : steps) {
            const std::string step(stepName);
            SCOPED_TRACE(step);
            ASSERT_TRUE(containers.contains(step));
            relaunchApp();
            fs::remove_all(containerPath());
            fs::copy(containers[step], containerPath(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            firstOpenBehind_ = false;
            start();
            settle();
            EXPECT_FALSE(fs::exists(path_ + ".wipe-out.mark"));
            EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
            const auto names = storedNames();
            EXPECT_EQ(std::count(names.begin(), names.end(), "before_reset"), 0);
            EXPECT_NE(storedUserAttribute("_fot")->value()->int64Value(), kOpenedBefore);
            const auto opens = firstOpens();
            ASSERT_EQ(opens.size(), 1u);
            // The set-up reports its first open once the mark is gone: a kill in between costs its "_pdoz".
            const bool setUpFinished = c.atSetUp && step == "finished";
            EXPECT_EQ(parameterText(opens[0].event->parameters(), "_pdoz"),
                      setUpFinished ? std::nullopt : std::optional<std::string>(c.atSetUp ? kOldAppID : kAppID));
            EXPECT_TRUE(appInstanceID());
            if (before) EXPECT_NE(appInstanceID(), before);
            EXPECT_EQ(DAVPersistedConfig::sharedInstance()->appIDFromDOZ(), std::optional<std::string>(kAppID));
        }
        firstOpenBehind_ = true;
    }
}

}  // namespace
}  // namespace vedtest::measurement
