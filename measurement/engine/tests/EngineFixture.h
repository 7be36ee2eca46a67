#pragma once
// An engine made through its creation call, with its set-up run (identity, database and
// remote configuration in place), and the internal events the engine logs (error events)
// recorded instead of logged.

#include <gtest/gtest.h>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {

// Uploads and fetches of the engines that tests make, in process or in the SDK host, stay on
// loopback: a port nothing listens on, unless a test names a service of its own.
inline constexpr const char kUnansweredService[] = "http://127.0.0.1:9";

class EngineFixture : public DatabaseFixture {
protected:
    static constexpr const char kAppID[] = "1:1234:ios:abcd";

    void SetUp() override {
        DatabaseFixture::SetUp();
        environment.set(kDAVMeasurementServiceURLVariable, kUnansweredService);
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
        auto analytics = std::make_shared<runtime::Class>("DAVAnalytics");
        analytics->addClassMethod<void(std::string, std::string, foundation::Dictionary)>(
            "logInternalEventWithOrigin:name:parameters:",
            [this](std::string, std::string, foundation::Dictionary parameters) {
                auto code = parameters.find("_err");
                errorEvents_.push_back(code == parameters.end() ? 0 : code->second.longLongValue());
                errorEventParameters_.push_back(std::move(parameters));
            });
        analytics_.emplace(analytics);
    }

    // An engine whose set-up has made its identity and database.
    void start(bool enabled = true, std::vector<std::string> safelistedEvents = {}) {
        engine_ = DAVMeasurement::initWithAppID(kAppID, enabled, false, std::move(safelistedEvents));
        finishWork();
        ASSERT_EQ(engine_->isEnabled(), enabled);
    }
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
            ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        }
        settle();
    }

    std::optional<runtime::ScopedClass> analytics_;
    std::vector<int64_t> errorEvents_;                         // the "_err" codes of the error events, in order
    std::vector<foundation::Dictionary> errorEventParameters_;  // their parameters
    std::shared_ptr<DAVMeasurement> engine_;
};

}  // namespace vedtest::measurement
