// Events as the bytes of their upload message, as the conditional-property and
// main-event tables keep them.

#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/wire/DAVPBEvent.h"

std::shared_ptr<DAVEvent> DAVEventFromNSData(const foundation::Value& data, foundation::Error* error) {
    // data() yields a pointer, null for a value of another kind, so this return has to come before
    // the dereference below.
    if (!DAVAssertNotNull(data.data(), error, 2,
                          "Failed to convert data to an event. Data must be a NSData instance")) {
        return nullptr;
    }
    auto message = DAVPBEvent::initWithBuffer(*data.data());
    if (!DAVAssertNotNil(message, error, 2, "Failed to parse event from data")) return nullptr;
    // Bytes that parse can still describe no event, so this step has its own check and its own
    // message under the same code 2.
    auto event = DAVEvent::initWithEventProto(message);
    if (!DAVAssertNotNil(event, error, 2, "Failed to initialize event from proto data")) return nullptr;
    return event;
}

std::optional<foundation::Data> DAVNSDataFromEvent(const DAVEvent& event) {
    auto message = event.protoEvent();
    // Nothing, not empty bytes, tells the caller the event could not be encoded.
    if (!message) return std::nullopt;
    return message->protoBuffer();
}
