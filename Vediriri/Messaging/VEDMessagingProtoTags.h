#pragma once
// The frame tag table of the persistent connection and the accessors of the two
// identifiers the connection tracks.
//
//   tag 0 DorevHeartbeatPing, 1 DorevHeartbeatAck, 2 DorevLoginRequest,
//   3 DorevLoginResponse, 4 DorevClose, 7 DorevIqStanza, 8 DorevDataMessageStanza.
//
// Tags 5, 6 and 9 to 127 have no message kind; kInvalidTag (255, or -1 as a signed byte)
// stands for none. The persistent ID is read and set on IQ and data-message stanzas only,
// the last stream ID received on those two and on heartbeat pings and acks; the like-named
// fields of other messages are left alone. Pure functions, any thread.

#include <google/protobuf/message.h>

#include <cstdint>
#include <optional>
#include <string>

inline constexpr uint8_t kInvalidTag = 255;

enum VEDMessagingProtoTag : int8_t {
    kVEDMessagingProtoTagHeartbeatPing = 0,
    kVEDMessagingProtoTagHeartbeatAck = 1,
    kVEDMessagingProtoTagLoginRequest = 2,
    kVEDMessagingProtoTagLoginResponse = 3,
    kVEDMessagingProtoTagClose = 4,
    kVEDMessagingProtoTagIqStanza = 7,
    kVEDMessagingProtoTagDataMessageStanza = 8,
};

// The tag of the message's kind; kInvalidTag for a kind not in the table.
uint8_t VEDMessagingGetTagForProto(const google::protobuf::Message& proto);
// The default instance of the tag's kind (New() makes a message of it); null for a tag
// without a kind. Only the tag's low 8 bits count.
const google::protobuf::Message* VEDMessagingGetClassForTag(int tag);

// The persistent ID of an IQ or data-message stanza that has one set; none otherwise.
std::optional<std::string> VEDMessagingGetRmq2Id(const google::protobuf::Message& proto);
void VEDMessagingSetRmq2Id(google::protobuf::Message& proto, const std::string& rmqId);
// The last stream ID received of the four kinds that carry it, when set; -1 otherwise.
int32_t VEDMessagingGetLastStreamId(const google::protobuf::Message& proto);
void VEDMessagingSetLastStreamId(google::protobuf::Message& proto, int32_t streamId);
