#pragma once
// An engine made through its creation call, with its set-up run (identity, database and
// remote configuration in place), the upload messages the foundation reaches by name, and
// the internal events the engine logs (error events) recorded instead of logged.

#include <gtest/gtest.h>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/tests/UploadMessages.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {

class EngineFixture : public DatabaseFixture {
protected:
    static constexpr const char kAppID[] = "1:1234:ios:abcd";

    void SetUp() override {
        DatabaseFixture::SetUp();
        DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
        auto analytics = std::make_shared<runtime::Class>("DAVAnalytics");
        analytics->addClassMethod<void(std::string, std::string, foundation::Dictionary)>(
            "logInternalEventWithOrigin:name:parameters:",
            [this](std::string, std::string, foundation::Dictionary parameters) {
                auto code = parameters.find("_err");
                errorEvents_.push_back(code == parameters.end() ? 0 : code->second.longLongValue());
            });
        analytics_.emplace(analytics);
    }

    // An engine whose set-up has made its identity and database.
    void start(bool enabled = true) {
        engine_ = DAVMeasurement::initWithAppID(kAppID, enabled, false, {});
        finishWork();
        ASSERT_EQ(engine_->isEnabled(), enabled);
    }
    // Lets the worker queue run what is queued, and what that queues in turn.
    void finishWork() {
        for (int round = 0; round < 3; ++round) engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [] {});
        settle();
    }

    ScopedUploadMessageClasses uploadMessages_;
    std::optional<runtime::ScopedClass> analytics_;
    std::vector<int64_t> errorEvents_;  // the "_err" codes of the error events, in order
    std::shared_ptr<DAVMeasurement> engine_;
};

}  // namespace vedtest::measurement
