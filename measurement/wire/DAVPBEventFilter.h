#pragma once
// EventFilter: a condition on an event of one name, its parameters and its count.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_event_filter,
// davpb_alloc_event_filter_arrays, davpb_populate_event_filter_info,
// davpb_free_event_filter_field, davpb_free_event_filter, davpb_copy_event_filter,
// davpb_set_event_filter_decoders, davpb_decode_event_filter, davpb_decode_repeated_event_filter,
// davpb_set_event_filter_encoders, davpb_encode_event_filter and
// davpb_encode_repeated_event_filter.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBEventFilterKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, event_filter)

class DAVPBEventFilter final : public NANOMessageWrapper<DAVPBEventFilter, kDAVPBEventFilterKind> {
public:
    enum Field : int32_t {
        filter_id,
        event_name,
        filters,
        opaque_bool_4,
        event_count_filter,
        is_dynamic,
        is_sequence,
        is_session_scoped,
    };
};
