/*
 * Converts protocol messages to and from byte buffers with protobuf's partial array calls.
 */
#include "Vediriri/Messaging/Protos/DorevCoding.h"

#include <climits>

bool DorevParse(google::protobuf::Message& message, const uint8_t* bytes, size_t length) {
    // Tested first because the parser takes an int; || skips the parse otherwise.
    if (length > size_t(INT_MAX) || !message.ParsePartialFromArray(bytes, int(length))) {
        message.Clear();
        return false;
    }
    return true;
}

foundation::Data DorevSerialize(const google::protobuf::Message& message) {
    foundation::Data data(message.ByteSizeLong());
    if (!data.empty()) message.SerializePartialToArray(data.data(), int(data.size()));
    return data;
}
