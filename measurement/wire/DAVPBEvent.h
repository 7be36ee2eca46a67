#pragma once
// Event: one logged event with its parameters; the stored form of a raw event and
// an element of a bundle's `events`.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_event, davpb_alloc_event_arrays,
// davpb_populate_event_info, davpb_free_event_field, davpb_free_event, davpb_copy_event,
// davpb_set_event_decoders, davpb_decode_event, davpb_decode_repeated_event,
// davpb_set_event_encoders, davpb_encode_event and davpb_encode_repeated_event.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBEventKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, event)

class DAVPBEvent final : public NANOMessageWrapper<DAVPBEvent, kDAVPBEventKind> {
public:
    enum Field : int32_t { params, name, time_ms, previous_time_ms, opaque_int32_5 };
};
