#pragma once
// The raw-event tests: the upload messages registered by class name (events make their
// messages through them), metadata bundles, events "level_up" of origin "app", and an event
// stored as the intake stores it: in one transaction, the metadata if new, the absolute
// limit, the insert.

#include <memory>
#include <optional>
#include <string>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/tests/UploadMessages.h"
#include "nano/NANOAccessors.h"

namespace vedtest::measurement {

class RawEventsFixture : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        database_ = openDatabase();
        ASSERT_TRUE(database_);
    }

    static std::shared_ptr<DAVPBMeasurementBundle> metadata(const std::string& appID,
                                                            const std::string& platform = "ios") {
        auto bundle = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(bundle, DAVPBMeasurementBundle::app_id, foundation::Value(appID));
        NANOSetString(bundle, DAVPBMeasurementBundle::platform, foundation::Value(platform));
        return bundle;
    }
    static int64_t fingerprintOf(const DAVPBMeasurementBundle& bundle) { return dav_64LSBMD5(*bundle.protoBuffer()); }

    static std::shared_ptr<DAVEvent> event(int64_t n, double timestamp, double previousTimestamp = 0) {
        return DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"), timestamp,
                                        previousTimestamp, {{"n", foundation::Value(n)}});
    }

    // Stores the event as the intake does; the limit's answer, or nothing when a step failed.
    std::optional<int64_t> store(DAVDatabase& database, const DAVEvent& stored, const DAVPBMeasurementBundle& bundle,
                                 bool realtime = false) {
        std::optional<int64_t> deleted;
        const bool committed = database.performTransaction([&] {
            if (!DAVRawEventsTable(database).insertIfNotExistsRawEventMetadata(&bundle, nullptr)) return false;
            deleted = DAVRawEventsTable(database).deleteRawEventsOverAbsoluteLimit(nullptr);
            return deleted &&
                   DAVRawEventsTable(database).insertRawEvent(&stored, fingerprintOf(bundle), realtime, nullptr);
        });
        return committed ? deleted : std::nullopt;
    }
    std::optional<int64_t> store(const DAVEvent& stored, const DAVPBMeasurementBundle& bundle, bool realtime = false) {
        return store(*database_, stored, bundle, realtime);
    }

    ScopedUploadMessageClasses messageClasses_;
    DAVRawEventsTable rawEventTable() { return DAVRawEventsTable(*database_); }
    DAVBundleQueueTable queueTable() { return DAVBundleQueueTable(*database_); }

    std::shared_ptr<DAVDatabase> database_;
};

}  // namespace vedtest::measurement
