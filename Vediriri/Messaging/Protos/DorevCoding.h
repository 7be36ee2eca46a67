#pragma once
// Parsing and serialising the persistent connection's messages. Both use the partial
// variants: a message missing a required field is still read and written (the service's
// messages are taken as they come; nothing relies on required fields being checked).
//
// - DorevParse: replaces the message's content with the parsed bytes and answers true;
//   bytes that do not parse leave the message cleared and answer false. Values of an enum
//   field outside the enum stay with the message's unknown fields. Never throws.
// - DorevSerialize: the message's bytes (empty for a message with nothing set).
// Any thread; a message is used by one thread at a time.

#include <google/protobuf/message.h>

#include <cstddef>
#include <cstdint>

#include "platform/foundation/Value.h"

[[nodiscard]] bool DorevParse(google::protobuf::Message& message, const uint8_t* bytes, size_t length);
[[nodiscard]] inline bool DorevParse(google::protobuf::Message& message, const foundation::Data& data) {
    return DorevParse(message, data.data(), data.size());
}
foundation::Data DorevSerialize(const google::protobuf::Message& message);
