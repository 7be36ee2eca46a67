#pragma once
// An engine started as an app starts it, through the analytics layer's start-up, and waits for
// what the layer's queues and the engine's worker queue hold.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"

namespace vedtest::measurement {

class AnalyticsFixture : public EngineFixture {
protected:
    void startAnalytics(const foundation::Dictionary& options = {}, const std::string& origin = "fa") {
        markOpenedBefore();
        DAVAnalytics::startWithAppID(kAppID, origin, options);
        drain();
    }
    // Waits until the gate and "DAVAnalyticsQueue" have run what was queued before, and the
    // engine's worker queue too once there is an engine; the main loop keeps running
    // meanwhile.
    void drain() {
        for (int round = 0; round < 2; ++round) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            DAVAnalytics::queueOperationWithBlock([done] { *done = true; });
            ASSERT_TRUE(waitForMarker(*done));
            if (DAVMeasurement::hasSharedInstance()) {
                engine_ = DAVMeasurement::sharedInstance();
                finishWork();
            }
        }
        settle();  // the monitor's lines
    }
    // The parameters of the stored raw events of that name, in arrival order.
    std::vector<foundation::Dictionary> storedParameters(const std::string& name) {
        std::vector<foundation::Dictionary> found;
        engine_->scheduler()->dispatchSyncOnWorkerQueueBlockID("test", [&] {
            auto database = engine_->database();
            if (!database->sqliteStore()) return;  // not open: a reset could not make it again
            auto rows = database->sqliteStore()->recordsForQuery(
                "SELECT rowid, * FROM raw_events WHERE name = ? ORDER BY rowid", {foundation::Value(name)}, nullptr);
            for (const auto& row : rows.value_or(std::vector<foundation::Dictionary>())) {
                if (auto data = DAVRawEventsTable::rawEventDataFromDictionary(&row, nullptr)) {
                    found.push_back(data->rawEvent()->parameters());
                }
            }
        });
        return found;
    }
};

}  // namespace vedtest::measurement
