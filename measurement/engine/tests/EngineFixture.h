#pragma once
// An engine made through its creation call, with its set-up run (identity, database and
// remote configuration in place), and the internal events the engine logs through the
// analytics layer's sink (error events, update events) recorded instead of logged.

#include <gtest/gtest.h>

#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/tests/IntakeOutcomes.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {

// Uploads and fetches of the engines that tests make, in process or in the SDK host, stay on
// loopback: a port nothing listens on, unless a test names a service of its own.
inline constexpr const char kUnansweredService[] = "http://127.0.0.1:9";

class EngineFixture : public DatabaseFixture {
protected:
    static constexpr const char kAppID[] = "1:1234:ios:abcd";

    EngineFixture() { temporaryMedium_ = Medium::memory; }

    void SetUp() override {
        DatabaseFixture::SetUp();
        environment.set(kDAVMeasurementServiceURLVariable, kUnansweredService);
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
        analytics_.emplace(internalEventRecorder(internalEventNames_, errorEvents_, errorEventParameters_));
    }

    // An engine whose set-up has made its identity and database. Unless the test asks for a
    // first open (firstOpenBehind_ false), the installation opened before: its database
    // holds "_fot", so the set-up stores no first-open events.
    void start(bool enabled = true, std::vector<std::string> safelistedEvents = {}) {
        if (firstOpenBehind_) markOpenedBefore();
        engine_ = DAVMeasurement::initWithAppID(kAppID, enabled, false, std::move(safelistedEvents));
        finishWork();
        ASSERT_EQ(engine_->isEnabled(), enabled);
    }
    // The installation's database holds "_fot": its first open is behind it, and its session
    // is live (active a moment ago), so a start reports neither.
    static void markOpenedBefore() {
        DAVPersistedConfig::sharedInstance()->setLastSessionActivityClockTime(foundation::Clock::current()->now());
        auto database =
            DAVDatabase::create(kDAVDatabaseFileName, DAVPersistedConfig::sharedInstance(), dispatch::Queue::main());
        ASSERT_TRUE(database);
        auto opened = DAVUserAttribute::initWithOrigin("auto", "_fot", DAVValue::initWithInt64(kOpenedBefore), 0);
        ASSERT_TRUE(DAVUserAttributesTable(*database).updateUserAttribute(opened.get(), nullptr));
    }
    static constexpr int64_t kOpenedBefore = 3'600'000;  // its "_fot"
    // The started engine takes a downloaded configuration of its app ID.
    void takeConfiguration(const std::shared_ptr<DAVPBMeasurementConfig>& config) {
        bool taken = false;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID(
            "test", [&] { taken = DAVMeasurement::remoteConfig()->updateMeasurementConfig(config); });
        ASSERT_TRUE(taken);
    }
    void takeSettings(const Settings& settings) { takeConfiguration(measurementConfig(kAppID, settings)); }
    // Lets the worker queue run what is queued, and what that queues in turn. The main
    // thread keeps running its loop meanwhile: the worker may wait for it (the vendor ID).
    void finishWork() {
        for (int round = 0; round < 3; ++round) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            engine_->scheduler()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
            ASSERT_TRUE(waitForMarker(*done));
        }
        settle();
    }
    // Runs the main loop until a marker queued behind the work is reached. The marker is
    // pending work until it runs, so virtual time stays put however long a loaded machine
    // takes to get there (up to the test programs' RunLoop::realTimeLimit(), a hang's wait).
    static bool waitForMarker(const std::atomic<bool>& done) {
        return foundation::RunLoop::main().runUntil([&done] { return done.load(); }, 60);
    }

    // As at the app's next launch: the engine and every process-wide state gone (the
    // registry's resets), the container's files, the keychain and the clock kept.
    void relaunchApp() {
        if (engine_) finishWork();
        engine_.reset();
        foundation::ResetRegistry::shared().resetAll();
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
    }

    // The stored raw events in arrival order.
    std::vector<StoredEvent> stored() {
        std::vector<StoredEvent> events;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test",
                                                               [&] { events = storedRawEvents(*engine_->database()); });
        return events;
    }
    std::vector<std::string> storedNames() {
        std::vector<std::string> names;
        for (const auto& found : stored()) names.push_back(found.name);
        return names;
    }
    // The stored user property of that name, or null.
    std::shared_ptr<DAVUserAttribute> storedUserAttribute(const std::string& name) {
        std::shared_ptr<DAVUserAttribute> attribute;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            attribute = DAVUserAttributesTable(*engine_->database()).userAttributeWithName(name, nullptr);
        });
        return attribute;
    }

    // The engine's own parts and steps, which its operations do not show.
    DAVBackgroundTask& backgroundTask() const { return engine_->backgroundTask_; }
    // On the worker queue.
    void reportSessionStart(double timestamp, bool appInBackground) const {
        engine_->reportSessionStartOnWorkerQueueWithTimestamp(timestamp, appInBackground);
    }

    bool firstOpenBehind_ = true;
    std::optional<runtime::ScopedClass> analytics_;
    std::vector<std::string> internalEventNames_;               // the names of the internal events, in order
    std::vector<int64_t> errorEvents_;                          // the "_err" codes of the error events, in order
    std::vector<foundation::Dictionary> errorEventParameters_;  // their parameters
    std::shared_ptr<DAVMeasurement> engine_;
};

}  // namespace vedtest::measurement
