#pragma once
// A message kind: what the generic module machinery knows about one message. Each
// message defines one constant kind (its FIELDS_TYPE array, the tag and sub-message
// kind of every field index, its nanopb descriptor and structure size) and a module of
// named functions bound to that kind, made with the two macros below:
//
//   // LDGPBLogEvent.h
//   NANO_DECLARE_MESSAGE_MODULE(ldgpb, log_event)
//   // LDGPBLogEvent.cpp
//   NANO_DEFINE_MESSAGE_MODULE(ldgpb, log_event, kLDGPBLogEventKind)
//   constinit const NANOMessageKind kLDGPBLogEventKind = NANO_MESSAGE_KIND(
//       "LogEvent", "LDGPBLogEvent", FIELDS_TYPE, kFields, wireless_android_play_playlog_LogEvent,
//       ldgpb, log_event);
//
// which give ldgpb_init_log_event, ldgpb_alloc_log_event_arrays,
// ldgpb_populate_log_event_info, ldgpb_free_log_event_field, ldgpb_free_log_event,
// ldgpb_copy_log_event, ldgpb_set_log_event_decoders, ldgpb_decode_log_event,
// ldgpb_decode_repeated_log_event, ldgpb_set_log_event_encoders,
// ldgpb_encode_log_event and ldgpb_encode_repeated_log_event. Their contracts are
// those of the generic functions in NANOMessageModule.h. A parent's module reaches its
// sub-messages' modules through their kinds.

#include <pb.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "nano/NANOMessageInfo.h"
#include "platform/foundation/Value.h"

struct NANOMessageKind;
struct NANOWirePlan;  // NANOWireEncoder.cpp

// One field index of a message.
struct NANOFieldInfo {
    uint32_t tag;                                  // wire tag (not the index)
    int32_t type;                                  // FIELDS_TYPE code
    const char* name = nullptr;                    // named in failure texts (repeated fields)
    const NANOMessageKind* messageKind = nullptr;  // kind of a message field's value or elements
};

using NANOInitMessageInfoFn = bool (*)(NANOMessageInfo* info);
using NANODeallocMessageFieldFn = bool (*)(NANOMessageInfo* info, int index);
using NANOCopyMessageInfoFn = bool (*)(NANOMessageInfo** destination, const NANOMessageInfo* source);

// The named functions of one message's module (`pbStruct` is the message's nanopb
// structure).
struct NANOMessageModule {
    NANOInitMessageInfoFn init;
    bool (*allocArrays)(NANOMessageInfo* info);
    void (*populate)(const void* pbStruct, NANOMessageInfo* info);
    NANODeallocMessageFieldFn freeField;
    bool (*free)(NANOMessageInfo* info);
    NANOCopyMessageInfoFn copy;
    bool (*setDecoders)(NANOMessageInfo* info, void* pbStruct);
    bool (*decode)(const uint8_t* bytes, size_t length, NANOMessageInfo* info);
    bool (*decodeRepeated)(pb_istream_t* stream, const pb_field_t* field, void** arg);
    bool (*setEncoders)(const NANOMessageInfo* info, void* pbStruct);
    int (*encode)(const NANOMessageInfo* info, foundation::Data* buffer);
    bool (*encodeRepeated)(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);
};

struct NANOMessageKind {
    const char* name;       // the record's messageName, such as "LogEvent"
    const char* className;  // the wrapper class's name, for log lines
    int32_t fieldCount;
    const int32_t* fieldTypes;    // FIELDS_TYPE, fieldCount entries
    const NANOFieldInfo* fields;  // fieldCount entries, by index
    const pb_msgdesc_t* nanopbFields;
    size_t nanopbSize;  // sizeof the nanopb structure
    NANOMessageModule module;
    // The encoder's plan of this kind's fields, made on its first use and kept for the
    // process (NANOWireEncoder.h).
    mutable std::atomic<const NANOWirePlan*> wirePlan{nullptr};
};

// The FIELDS_TYPE array of a field table, made at compile time so that each message
// lists every field once.
template <size_t N>
constexpr std::array<int32_t, N> NANOFieldTypes(const NANOFieldInfo (&fields)[N]) {
    std::array<int32_t, N> types{};
    for (size_t i = 0; i < N; ++i) types[i] = fields[i].type;
    return types;
}

#define NANO_DECLARE_MESSAGE_MODULE(prefix, stem)                                                    \
    bool prefix##_init_##stem(NANOMessageInfo* info);                                                \
    bool prefix##_alloc_##stem##_arrays(NANOMessageInfo* info);                                      \
    void prefix##_populate_##stem##_info(const void* pbStruct, NANOMessageInfo* info);               \
    bool prefix##_free_##stem##_field(NANOMessageInfo* info, int index);                             \
    bool prefix##_free_##stem(NANOMessageInfo* info);                                                \
    bool prefix##_copy_##stem(NANOMessageInfo** destination, const NANOMessageInfo* source);         \
    bool prefix##_set_##stem##_decoders(NANOMessageInfo* info, void* pbStruct);                      \
    bool prefix##_decode_##stem(const uint8_t* bytes, size_t length, NANOMessageInfo* info);         \
    bool prefix##_decode_repeated_##stem(pb_istream_t* stream, const pb_field_t* field, void** arg); \
    bool prefix##_set_##stem##_encoders(const NANOMessageInfo* info, void* pbStruct);                \
    int prefix##_encode_##stem(const NANOMessageInfo* info, foundation::Data* buffer);               \
    bool prefix##_encode_repeated_##stem(pb_ostream_t* stream, const pb_field_t* field, void* const* arg);

// Needs "nano/NANOMessageModule.h".
#define NANO_DEFINE_MESSAGE_MODULE(prefix, stem, kind)                                                                 \
    bool prefix##_init_##stem(NANOMessageInfo* info) { return nano::initMessage(kind, info); }                         \
    bool prefix##_alloc_##stem##_arrays(NANOMessageInfo* info) { return nano::allocArrays(kind, info); }               \
    void prefix##_populate_##stem##_info(const void* pbStruct, NANOMessageInfo* info) {                                \
        nano::populate(kind, pbStruct, info);                                                                          \
    }                                                                                                                  \
    bool prefix##_free_##stem##_field(NANOMessageInfo* info, int index) { return nano::freeField(kind, info, index); } \
    bool prefix##_free_##stem(NANOMessageInfo* info) { return nano::freeMessage(kind, info); }                         \
    bool prefix##_copy_##stem(NANOMessageInfo** destination, const NANOMessageInfo* source) {                          \
        return nano::copyMessage(kind, destination, source);                                                           \
    }                                                                                                                  \
    bool prefix##_set_##stem##_decoders(NANOMessageInfo* info, void* pbStruct) {                                       \
        return nano::setDecoders(kind, info, pbStruct);                                                                \
    }                                                                                                                  \
    bool prefix##_decode_##stem(const uint8_t* bytes, size_t length, NANOMessageInfo* info) {                          \
        return nano::decodeMessage(kind, bytes, length, info);                                                         \
    }                                                                                                                  \
    bool prefix##_decode_repeated_##stem(pb_istream_t* stream, const pb_field_t* field, void** arg) {                  \
        return nano::decodeRepeated(kind, stream, field, arg);                                                         \
    }                                                                                                                  \
    bool prefix##_set_##stem##_encoders(const NANOMessageInfo* info, void* pbStruct) {                                 \
        return nano::setEncoders(kind, info, pbStruct);                                                                \
    }                                                                                                                  \
    int prefix##_encode_##stem(const NANOMessageInfo* info, foundation::Data* buffer) {                                \
        return nano::encodeMessage(kind, info, buffer);                                                                \
    }                                                                                                                  \
    bool prefix##_encode_repeated_##stem(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {            \
        return nano::encodeRepeated(kind, stream, field, arg);                                                         \
    }

#define NANO_MESSAGE_MODULE(prefix, stem)                                                               \
    NANOMessageModule {                                                                                 \
        &prefix##_init_##stem, &prefix##_alloc_##stem##_arrays, &prefix##_populate_##stem##_info,       \
            &prefix##_free_##stem##_field, &prefix##_free_##stem, &prefix##_copy_##stem,                \
            &prefix##_set_##stem##_decoders, &prefix##_decode_##stem, &prefix##_decode_repeated_##stem, \
            &prefix##_set_##stem##_encoders, &prefix##_encode_##stem, &prefix##_encode_repeated_##stem  \
    }

// A message kind from its names, its FIELDS_TYPE array (a std::array from
// NANOFieldTypes), its field table, its nanopb structure type and its module.
#define NANO_MESSAGE_KIND(messageName, wrapperName, types, fields, nanopbType, prefix, stem)        \
    NANOMessageKind {                                                                               \
        messageName, wrapperName, int32_t(types.size()), types.data(), fields, nanopbType##_fields, \
            sizeof(nanopbType), NANO_MESSAGE_MODULE(prefix, stem)                                   \
    }
