/*
 * Maps message kinds to frame tags and back, and reads or writes the two tracked identifiers by
 * testing for the message types that carry them. Both tag lookups scan one table, so a new row
 * serves both directions. The identifier functions name their types themselves and must be
 * extended separately.
 */
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"

#include "Vediriri/Messaging/Protos/Dorev.h"

namespace {

struct TagEntry {
    uint8_t tag;
    // Not owned: it points to the kind's default instance, which the protobuf library keeps.
    const google::protobuf::Message* prototype;
};

const TagEntry* tagTable(size_t* count) {
    static const TagEntry table[] = {
        {kVEDMessagingProtoTagHeartbeatPing, &DorevHeartbeatPing::default_instance()},
        {kVEDMessagingProtoTagHeartbeatAck, &DorevHeartbeatAck::default_instance()},
        {kVEDMessagingProtoTagLoginRequest, &DorevLoginRequest::default_instance()},
        {kVEDMessagingProtoTagLoginResponse, &DorevLoginResponse::default_instance()},
        {kVEDMessagingProtoTagClose, &DorevClose::default_instance()},
        {kVEDMessagingProtoTagIqStanza, &DorevIqStanza::default_instance()},
        {kVEDMessagingProtoTagDataMessageStanza, &DorevDataMessageStanza::default_instance()},
    };
    *count = std::size(table);
    return table;
}

}  // namespace

uint8_t VEDMessagingGetTagForProto(const google::protobuf::Message& proto) {
    size_t count;
    const TagEntry* table = tagTable(&count);
    for (size_t i = 0; i < count; ++i) {
        // A generated message type has a single descriptor, so comparing pointers identifies the
        // kind whatever its fields hold.
        if (proto.GetDescriptor() == table[i].prototype->GetDescriptor()) return table[i].tag;
    }
    return kInvalidTag;
}

const google::protobuf::Message* VEDMessagingGetClassForTag(int tag) {
    size_t count;
    const TagEntry* table = tagTable(&count);
    for (size_t i = 0; i < count; ++i) {
        // The cast keeps the low 8 bits: 263 finds tag 7, while -1 becomes 255, which no row has.
        if (table[i].tag == uint8_t(tag)) return table[i].prototype;
    }
    return nullptr;
}

std::optional<std::string> VEDMessagingGetRmq2Id(const google::protobuf::Message& proto) {
    // Presence decides, not content: an ID set to an empty string is still returned.
    if (auto* iq = dynamic_cast<const DorevIqStanza*>(&proto); iq && iq->has_persistent_id()) {
        return iq->persistent_id();
    }
    if (auto* data = dynamic_cast<const DorevDataMessageStanza*>(&proto); data && data->has_persistent_id()) {
        return data->persistent_id();
    }
    return std::nullopt;
}

void VEDMessagingSetRmq2Id(google::protobuf::Message& proto, const std::string& rmqId) {
    if (auto* iq = dynamic_cast<DorevIqStanza*>(&proto)) iq->set_persistent_id(rmqId);
    if (auto* data = dynamic_cast<DorevDataMessageStanza*>(&proto)) data->set_persistent_id(rmqId);
}

namespace {

template <class T>
bool readLastStreamId(const google::protobuf::Message& proto, int32_t* streamId) {
    auto* typed = dynamic_cast<const T*>(&proto);
    // False means a different message type. An unset field instead yields -1 and true, which ends
    // the caller's search.
    if (!typed) return false;
    *streamId = typed->has_last_stream_id_received() ? typed->last_stream_id_received() : -1;
    return true;
}

template <class T>
bool writeLastStreamId(google::protobuf::Message& proto, int32_t streamId) {
    auto* typed = dynamic_cast<T*>(&proto);
    if (typed) typed->set_last_stream_id_received(streamId);
    return typed != nullptr;
}

}  // namespace

int32_t VEDMessagingGetLastStreamId(const google::protobuf::Message& proto) {
    int32_t streamId = -1;
    // The chain stops at the first type that matches; if none does, streamId keeps its initial -1.
    readLastStreamId<DorevIqStanza>(proto, &streamId) || readLastStreamId<DorevDataMessageStanza>(proto, &streamId) ||
        readLastStreamId<DorevHeartbeatPing>(proto, &streamId) || readLastStreamId<DorevHeartbeatAck>(proto, &streamId);
    return streamId;
}

void VEDMessagingSetLastStreamId(google::protobuf::Message& proto, int32_t streamId) {
    writeLastStreamId<DorevIqStanza>(proto, streamId) || writeLastStreamId<DorevDataMessageStanza>(proto, streamId) ||
        writeLastStreamId<DorevHeartbeatPing>(proto, streamId) || writeLastStreamId<DorevHeartbeatAck>(proto, streamId);
}
