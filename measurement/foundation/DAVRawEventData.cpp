/*
 * Checks the event and the row ID before building the immutable pairing of a stored event with its
 * row, and logs why it answers null.
 */
#include "measurement/foundation/DAVRawEventData.h"

#include "measurement/foundation/DAVMeasurementMonitor.h"

std::shared_ptr<DAVRawEventData> DAVRawEventData::initWithRawEvent(std::shared_ptr<DAVEvent> rawEvent, int64_t rowID,
                                                                   int64_t metadataFingerprint) {
    if (!rawEvent) {
        DAVMeasurementMonitor()->logWithLevel(4, 28000, "Failed to create raw event data. Received invalid raw event.");
        return nullptr;
    }
    // Zero is accepted, and the fingerprint is taken unchecked, negative values included.
    if (rowID < 0) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 28001, "Failed to create raw event data. Received invalid row ID. Row ID", foundation::Value(rowID));
        return nullptr;
    }
    return std::make_shared<DAVRawEventData>(std::move(rawEvent), rowID, metadataFingerprint);
}
