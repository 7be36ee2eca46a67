#pragma once
// DAVRawEventData: a stored raw event with its row ID (a row of "raw_events") and the
// fingerprint of the metadata it was stored under. Creation answers null for no event
// (28000 "Failed to create raw event data. Received invalid raw event.") or a negative row
// ID (28001 "Failed to create raw event data. Received invalid row ID. Row ID", with the
// ID), both at level 4. Immutable.

#include <cstdint>
#include <memory>

#include "measurement/foundation/DAVEvent.h"

class DAVRawEventData {
public:
    static std::shared_ptr<DAVRawEventData> initWithRawEvent(std::shared_ptr<DAVEvent> rawEvent, int64_t rowID,
                                                             int64_t metadataFingerprint);

    const std::shared_ptr<DAVEvent>& rawEvent() const { return rawEvent_; }
    int64_t rowID() const { return rowID_; }
    int64_t metadataFingerprint() const { return metadataFingerprint_; }

    DAVRawEventData(std::shared_ptr<DAVEvent> rawEvent, int64_t rowID, int64_t metadataFingerprint)
        : rawEvent_(std::move(rawEvent)), rowID_(rowID), metadataFingerprint_(metadataFingerprint) {}

private:
    const std::shared_ptr<DAVEvent> rawEvent_;
    const int64_t rowID_;
    const int64_t metadataFingerprint_;
};
