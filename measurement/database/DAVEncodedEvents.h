#pragma once
// DAVEncodedEvents: the events of one upload bundle, each encoded once as an Event message
// and kept, in order, in one buffer as the bundle's own wire records (field key and length
// before each). A bundle is then encoded with them by copying that buffer into its bytes,
// instead of through a message tree that holds, copies and sizes every event again.
//
// Not thread-safe: one bundling step fills and uses it.

#include <cstddef>
#include <optional>

#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "platform/foundation/Value.h"

class DAVEncodedEvents {
public:
    // False, with nothing added, when the event has no encoding.
    [[nodiscard]] bool append(const DAVStoredRawEvent& event);
    // An Event message's bytes.
    void append(const foundation::Data& encodedEvent);
    size_t count() const { return count_; }

    // The bundle's bytes with these events after the events it holds (the encoder's tag
    // order: the events' records come before every field numbered above them). Nothing
    // when the bundle does not encode.
    std::optional<foundation::Data> encodeBundle(const DAVPBMeasurementBundle& bundle) const;

private:
    foundation::Data records_;
    size_t count_ = 0;
};
