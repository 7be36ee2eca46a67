#pragma once
// The engine's shared parts without an engine: a worker queue, the database of the test's
// container, the shared identity, an inert audience evaluator and the remote configuration in
// force, held by a DAVEngineParts as the engine's set-up puts them there. A test builds the
// job it tests over these parts and runs it on the worker queue.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVScheduler.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "platform/foundation/RunLoop.h"

namespace vedtest::measurement {

class EnginePartsFixture : public DatabaseFixture {
protected:
    static constexpr const char kAppID[] = "1:1234:ios:abcd";

    EnginePartsFixture() { temporaryMedium_ = Medium::memory; }

    void SetUp() override {
        DatabaseFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
        scheduler_ = std::make_shared<DAVScheduler>("com.vazuru.vizo.parts-test");
        // The database is the worker queue's, as the set-up opens it there; so is the stored
        // configuration's load.
        onWorker([&] {
            database_ = openDatabase(scheduler_->workerQueue());
            if (!database_) return;
            parts_.setDatabase(database_);
            remoteConfig_ = DAVRemoteConfig::initWithAppID(kAppID, parts_.appMetadata());
        });
        ASSERT_TRUE(database_);
        ASSERT_TRUE(remoteConfig_);
        parts_.setAudience(std::make_shared<DAVAudience>());
        DAVRemoteConfig::setCurrent(remoteConfig_);
        // Made on the worker queue, as the set-up makes it; the vendor ID is read on the main
        // thread, which keeps running meanwhile.
        onWorker([&] { parts_.setIdentity(DAVIdentity::sharedInstance()); });
        ASSERT_TRUE(parts_.identity());
    }

    // Runs the work on the worker queue while the main loop runs; returns once it is done and
    // what it queued elsewhere has run too: the monitor writes its console lines on a queue of
    // its own, so a line the work logged is in the capture only then.
    void onWorker(const std::function<void()>& work) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        scheduler_->scheduleOnWorkerQueueBlockID("test", [work, done] {
            work();
            *done = true;
        });
        ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        settle();
    }
    // The configuration in force takes these settings.
    void takeSettings(const Settings& settings) {
        onWorker([&] { ASSERT_TRUE(remoteConfig_->updateMeasurementConfig(measurementConfig(kAppID, settings))); });
    }
    // The stored user property of that name, or null.
    std::shared_ptr<DAVUserAttribute> storedUserAttribute(const std::string& name) {
        std::shared_ptr<DAVUserAttribute> attribute;
        onWorker([&] { attribute = parts_.userAttributes()->userAttributeWithName(name, nullptr); });
        return attribute;
    }

    std::shared_ptr<DAVScheduler> scheduler_;
    std::shared_ptr<DAVDatabase> database_;
    std::shared_ptr<DAVRemoteConfig> remoteConfig_;
    DAVEngineParts parts_;
};

}  // namespace vedtest::measurement
