/*
 * Takes an engine from creation through the enable switch to its set-up, and checks the outcome
 * through the engine's state, the persisted settings, the log codes and the database file.
 * Creation and switching leave work on the engine's worker queue, so a test has to let that queue
 * run through finishWork before it reads what the set-up did. Some tests go through the
 * process-wide shared instance and count on starting with none, others make engines of their own.
 * The last one runs a separate host program and can judge it only by its exit code, its output and
 * the files it leaves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "testing/Patience.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

constexpr const char kAppID[] = "1:1234:ios:abcd";
// The twelve tables of the measurement database (SQLite's own, the raw-event counter's and the
// intake log position's aside).
constexpr const char kCountTables[] =
    "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name NOT IN "
    "('raw_events_count', 'intake_log_position', 'intake_log_position_copy');";

// Adds to the database fixture the means to make an engine and wait for it. The persisted settings
// are reachable before an engine exists, so a test can plant a stored choice first.
class DAVMeasurementTest : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the engine's reports are at the debug level
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
    }

    // Lets the engine's queued work run: the enable switch and what it queues in turn. The
    // main thread keeps running its loop meanwhile: the worker may wait for it (the vendor ID
    // of the first open's events).
    static void finishWork(const std::shared_ptr<DAVMeasurement>& engine) {
        // Each round waits for a marker queued behind the work already there. Work which that work
        // queues in turn lands behind the marker, so it needs the next round; three rounds cover a
        // chain that deep.
        for (int round = 0; round < 3; ++round) {
            // The block shares ownership of the flag: if the wait times out, this function returns
            // while the block may still be queued, and a local flag would be gone when it runs.
            auto done = std::make_shared<std::atomic<bool>>(false);
            engine->scheduler()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
            // A failed assertion leaves only this helper, not the test that called it, which goes
            // on with the failure recorded.
            ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        }
        settle();
    }
    // Creates through initWithAppID, not through the shared-instance call that counts once, so a
    // test can make several engines in turn. The engine returned has already run its queued
    // set-up.
    static std::shared_ptr<DAVMeasurement> engine(bool enabled = true, bool deactivated = false) {
        auto made = DAVMeasurement::initWithAppID(kAppID, enabled, deactivated, {});
        finishWork(made);
        return made;
    }
    static std::string vazuruFolder() { return foundation::Container::applicationSupportPath() + "/Vazuru"; }

    std::shared_ptr<DAVPersistedConfig> persisted_ = DAVPersistedConfig::sharedInstance();
};

TEST_F(DAVMeasurementTest, OnlyTheFirstCreationCallCounts) {
    EXPECT_EQ(DAVMeasurement::sharedInstance(), nullptr);
    EXPECT_EQ(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance());
    DAVMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    auto first = DAVMeasurement::sharedInstance();
    ASSERT_TRUE(first);
    EXPECT_TRUE(DAVMeasurement::hasSharedInstance());
    // Every argument differs from the first call's, and still the pointer compared below must be
    // the same one.
    DAVMeasurement::initializeSharedInstanceWithAppID("2:other", false, true, {});
    EXPECT_EQ(DAVMeasurement::sharedInstance(), first);
    finishWork(first);
    EXPECT_NE(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance()) << "the set-up made one";
    EXPECT_EQ(DAVIdentifiers::sharedInstance()->appInstanceID(), first->identity()->appInstanceID())
        << "the foundation reaches the engine's identity by class name";

    std::shared_ptr<DAVMonitor> elsewhere;
    // The join comes before the comparison, so the plain local needs no lock.
    std::thread([&] { elsewhere = DAVMeasurement::monitor(); }).join();
    EXPECT_EQ(elsewhere, DAVMeasurement::monitor());
    EXPECT_EQ(elsewhere, DAVMeasurementMonitor());
}

// The empty ID uses up the one creation: the valid ID that follows makes no engine. The single log
// entry shows that just one of the two calls reports.
TEST_F(DAVMeasurementTest, AFirstCallWithoutAnAppIDLeavesNoEngineForGood) {
    DAVMeasurement::initializeSharedInstanceWithAppID("", true, false, {});
    DAVMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
    EXPECT_FALSE(DAVMeasurement::hasSharedInstance());
    EXPECT_EQ(DAVMeasurement::sharedInstance(), nullptr);
    settle();
    EXPECT_EQ(logged("I-ZUD023170"), 1u);
}

TEST_F(DAVMeasurementTest, AskingBeforeTheCreationWarnsOnlyWhileTheAnalyticsInterfaceIsThere) {
    EXPECT_EQ(DAVMeasurement::sharedInstance(), nullptr);
    EXPECT_EQ(logged("I-ZUD023147"), 0u);
    // The class name is registered only from here, so the same question asked above logged
    // nothing. The two calls below then warn once each, without the first silencing the second.
    runtime::ScopedClass analytics(std::make_shared<runtime::Class>("ZOROzaredide"));
    EXPECT_EQ(DAVMeasurement::sharedInstance(), nullptr);
    EXPECT_EQ(DAVMeasurement::sharedInstance(), nullptr);
    auto warnings = log_.entriesWithCode("I-ZUD023147");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].service, "<ZodAzevazirodo>");
    EXPECT_EQ(warnings[0].message,
              "Vazuru Analytics for Vediriri has not been created. Please, configure Vediriri by calling [VAVIze "
              "configure]");
}

TEST_F(DAVMeasurementTest, TheSwitchFollowsDeactivationThenThePersistedChoiceThenTheOption) {
    struct Case {
        bool option, deactivated;
        int64_t persisted;
        bool enabled;
    };
    // Columns are option, deactivated, persisted, enabled. A persisted 1 turns the engine on and 2
    // turns it off, whatever the option; 0 leaves it to the option, hence the last two rows differ
    // only there. In the third row option and persisted both say on, and deactivation still wins.
    const Case cases[] = {
        {false, false, 1, true}, {true, false, 2, false},  {true, true, 1, false},
        {true, false, 0, true},  {false, false, 0, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(::testing::Message() << test.option << test.deactivated << test.persisted);
        persisted_->setMeasurementEnabledState(test.persisted);
        auto made = engine(test.option, test.deactivated);
        EXPECT_EQ(made->isEnabled(), test.enabled);
        EXPECT_EQ(made->wasEnabledDuringInitialization(), test.enabled);
        if (test.deactivated) {
            made->setEnabled(true);
            finishWork(made);
            EXPECT_FALSE(made->isEnabled()) << "a deactivated engine stays off";
        }
    }
}

TEST_F(DAVMeasurementTest, TheDeferredFlagRecordsTheFirstDecisionOnly) {
    EXPECT_EQ(persisted_->deferredAnalyticsCollection(), std::nullopt);
    auto made = engine(false);
    EXPECT_EQ(persisted_->deferredAnalyticsCollection(), Value(1));
    // A disabled engine has not run its set-up, so the default configuration is still the one in
    // force.
    EXPECT_EQ(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance()) << "no set-up yet";
    made->setEnabled(true);
    finishWork(made);
    EXPECT_TRUE(made->isEnabled());
    EXPECT_EQ(persisted_->deferredAnalyticsCollection(), std::nullopt)
        << "the enable kept the first decision until the first open took it";
    settle();
    EXPECT_EQ(logged("I-ZUD023013"), 1u);
    EXPECT_EQ(logged("I-ZUD023012"), 1u);
}

TEST_F(DAVMeasurementTest, TheSetUpOpensTheDatabaseAndKeepsTheAppID) {
    auto made = engine();
    ASSERT_TRUE(made->isEnabled());
    ASSERT_TRUE(made->database());
    ASSERT_TRUE(made->identity());
    EXPECT_EQ(sql(kCountTables), "12\n");
    EXPECT_EQ(persisted_->appIDFromDOZ(), kAppID);
    // The comparison is exact, so it holds only while the clock stands still between the pass and
    // this line.
    EXPECT_EQ(persisted_->lastDeleteStaleBundlesTimestamp(), foundation::Clock::current()->now())
        << "the stale-data pass ran";
    EXPECT_EQ(foundation::FileManager::isExcludedFromBackup(vazuruFolder() + "/Measurement"), true);
    EXPECT_EQ(logged("I-ZUD023016"), 1u);
    EXPECT_NE(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance());
}

TEST_F(DAVMeasurementTest, AFailedSetUpDisablesTheEngineAndRunsAgainAtTheNextEnable) {
    // The stream is a temporary, closed at the end of this statement, so the file is in place
    // before the engine tries to use that path as a folder.
    std::ofstream(vazuruFolder()) << "a file where the folder belongs";
    auto made = engine();
    EXPECT_FALSE(made->isEnabled());
    EXPECT_EQ(made->database(), nullptr);
    EXPECT_EQ(logged("I-ZUD023011"), 1u);
    EXPECT_EQ(logged("I-ZUD012001"), 2u) << "the database is tried twice";

    // The obstacle has to go before the switch is thrown, since enabling is what runs the set-up
    // again.
    ASSERT_TRUE(foundation::FileManager::removeItemAtPath(vazuruFolder()));
    made->setEnabled(true);
    finishWork(made);
    EXPECT_TRUE(made->isEnabled());
    EXPECT_TRUE(made->database());

    // An audience evaluator that cannot be made fails the set-up the same way.
    auto previous = DAVRegisterAudienceFactory([](const auto&) { return nullptr; });
    // The factory registration outlives the engine, so the previous one is put back straight after
    // the engine is made. The log count below is cumulative: one failure from the blocked folder
    // and one from here.
    auto refused = engine();
    DAVRegisterAudienceFactory(previous);
    EXPECT_FALSE(refused->isEnabled());
    EXPECT_EQ(logged("I-ZUD023011"), 2u);
}

TEST_F(DAVMeasurementTest, TheTestHostStartsTheEngineAndLeavesItsFilesBehind) {
    // What the core's configure needs, which the host calls.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    ASSERT_TRUE(
        foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                 {{"VAZURU_APP_ID", Value(kAppID)}, {"VUR_SENDER_ID", Value("1234")}}));
    // The host gets a container of its own, so what is found there later was written by the host
    // and not by this process.
    const std::string container = temporaryPath() + "/host-container";
    const std::string output = temporaryPath() + "/host.out", errors = temporaryPath() + "/host.err";
    auto environment = unreachableEndpoints();  // the host configures the SDK's libraries
    environment["VED_CONTAINER"] = container;
    // The same limit goes to the host and to the wait below.
    Program host(
        {VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds", std::to_string(vedtest::kHangSeconds)},
        environment, "/dev/null", output, errors);
    ASSERT_TRUE(host.started());
    ASSERT_EQ(host.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output) << contentsOf(errors);
    EXPECT_NE(contentsOf(output).find("measurement set up\n"), std::string::npos) << contentsOf(output);

    const std::string database =
        container + "/Library/Application Support/Vazuru/Measurement/vazuru-app-measurement.sql";
    // The first query ends in a semicolon, so the second can follow it in one run. The output is
    // the twelve tables, then one metadata row with index 0 and end time 0.0: the row exists, but
    // no bundle has been made.
    EXPECT_EQ(sqliteProgram(database, std::string(kCountTables) +
                                          "SELECT last_bundle_index, last_bundle_end_timestamp FROM app_metadata;"),
              "12\n0|0.0\n");
    auto suite = foundation::FileManager::readDictionary(container + "/Library/Preferences/" + kDAVPersistedConfigName +
                                                         ".plist");
    ASSERT_TRUE(suite);
    EXPECT_EQ(suite->at(kDAVPersistedConfigAppIDFromDOZ), Value(kAppID));
    // The pattern must match the whole string: exactly 32 digits, with letters in upper case.
    EXPECT_THAT(suite->at(kDAVPersistedConfigAppInstanceID).stringOr(), ::testing::MatchesRegex("[0-9A-F]{32}"));
}

}  // namespace
}  // namespace vedtest::measurement
