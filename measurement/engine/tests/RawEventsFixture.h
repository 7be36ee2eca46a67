#pragma once
// The engine's parts with a bundler over them, whose raw events the test writes straight into
// the database, as the intake stores them (metadata once per fingerprint, each event under
// it), with downloaded settings and event rules taken by the remote configuration, bundling
// run on the worker queue and the queued bundles read back.

#include <string>
#include <utility>
#include <vector>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVBundler.h"
#include "measurement/engine/DAVEventIntake.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {

// An event rule of a downloaded configuration.
struct EventRule {
    std::string name;
    bool blacklisted = false;
    bool customConversion = false;
    int32_t samplingRate = 0;  // 0: none
};

// The elements of a repeated message field.
inline std::vector<NANOMessage> messages(const NANOMessage& message, int32_t field,
                                         const NANOMessageClass& elementClass) {
    std::vector<NANOMessage> elements;
    for (const auto& value : NANOGetArray(message, field, &elementClass).value_or(foundation::Array{})) {
        elements.push_back(NANOMessageFromValue(value));
    }
    return elements;
}
inline std::vector<NANOMessage> eventsOf(const NANOMessage& bundle) {
    return messages(bundle, DAVPBMeasurementBundle::events, DAVPBEvent::messageClass());
}
// The event's parameter's integer, if it has the parameter.
inline std::optional<int64_t> intParameter(const NANOMessage& event, const std::string& name) {
    for (const auto& parameter : messages(event, DAVPBEvent::params, DAVPBEventParam::messageClass())) {
        if (NANOGetString(parameter, DAVPBEventParam::name) == name) {
            return NANOGetInt64(parameter, DAVPBEventParam::int_value);
        }
    }
    return std::nullopt;
}

class RawEventsFixture : public EnginePartsFixture {
protected:
    static constexpr double kNow = 1'700'000'000;  // the virtual clock's start, 22:13:20 UTC

    void SetUp() override {
        EnginePartsFixture::SetUp();
        // The store step keeps a property as it is; the limits on stored properties are the
        // engine's.
        bundler_.emplace(scheduler_->workerQueue(), persistedConfig_, parts_, [this](const DAVUserAttribute& property) {
            return parts_.userAttributes()->updateUserAttribute(&property, nullptr);
        });
    }

    // The configuration in force becomes one with these settings and rules.
    void configure(const Settings& settings, const std::vector<EventRule>& rules = {}) {
        auto config = measurementConfig(kAppID, settings);
        foundation::Array list;
        for (const auto& rule : rules) {
            auto proto = DAVPBEventConfig::initWithMessageInfo(nullptr);
            NANOSetString(proto, DAVPBEventConfig::name, foundation::Value(rule.name));
            if (rule.blacklisted) NANOSetBool(proto, DAVPBEventConfig::blacklisted, true);
            if (rule.customConversion) NANOSetBool(proto, DAVPBEventConfig::custom_conversion, true);
            if (rule.samplingRate) NANOSetInt32(proto, DAVPBEventConfig::sampling_rate, rule.samplingRate);
            list.push_back(NANOMessageValue(proto));
        }
        if (!list.empty()) NANOSetArray(config, DAVPBMeasurementConfig::event_config, list);
        onWorker([&] { ASSERT_TRUE(remoteConfig_->updateMeasurementConfig(config)); });
    }

    // Stores the events under metadata made now from the properties; the metadata's fingerprint.
    int64_t store(const std::vector<std::shared_ptr<DAVEvent>>& events,
                  const std::vector<std::shared_ptr<DAVUserAttribute>>& properties = {}) {
        auto metadata = DAVCreateRawEventMetadata(parts_.identity(), properties);
        const int64_t fingerprint = dav_64LSBMD5(*metadata->protoBuffer());
        onWorker([&] {
            EXPECT_TRUE(database_->performTransaction([&] {
                foundation::Error error;
                EXPECT_TRUE(DAVRawEventsTable(*database_).insertIfNotExistsRawEventMetadata(metadata.get(), &error))
                    << error.description();
                for (const auto& event : events) {
                    EXPECT_TRUE(DAVRawEventsTable(*database_)
                                    .insertRawEvent(event.get(), fingerprint, event->isRealtime(), &error))
                        << error.description();
                }
                return true;
            }));
        });
        return fingerprint;
    }
    static std::shared_ptr<DAVEvent> event(const std::string& name, double timestamp,
                                           const foundation::Dictionary& parameters = {}) {
        auto made = DAVEvent::initWithOrigin(foundation::Value("app"), false, foundation::Value(name), timestamp, 0,
                                             parameters);
        EXPECT_TRUE(made) << name;
        return made;
    }

    bool bundleOnce() {
        bool bundled = false;
        onWorker([&] { bundled = bundler_->bundleRawEvents(); });
        return bundled;
    }
    // Bundles until a step answers NO; the steps that answered YES.
    int bundleAll() {
        int steps = 0;
        while (bundleOnce()) ++steps;
        return steps;
    }
    // The queued bundles, oldest first.
    std::vector<std::shared_ptr<DAVPBMeasurementBundle>> queued() {
        std::vector<std::shared_ptr<DAVPBMeasurementBundle>> bundles;
        onWorker([&] {
            foundation::Error error;
            auto pairs = DAVBundleQueueTable(*database_).queryBundlesWithCountLimit(100000, INT64_MAX, &error);
            ASSERT_TRUE(pairs) << error.description();
            for (const auto& pair : *pairs) bundles.push_back(pair.bundle);
        });
        return bundles;
    }
    void emptyQueue() {
        onWorker([&] {
            foundation::Error error;
            ASSERT_TRUE(database_->sqliteStore()->deleteAllRecordsFromTableWithName("queue", &error));
        });
    }
    int64_t rawEventCount() { return std::stoll(sql("SELECT count(*) FROM raw_events;")); }
    int64_t metadataCount() { return std::stoll(sql("SELECT count(*) FROM raw_events_metadata;")); }

    std::optional<DAVBundler> bundler_;
};

}  // namespace vedtest::measurement
