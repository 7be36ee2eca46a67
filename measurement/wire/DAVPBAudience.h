#pragma once
// Audience: one server-defined audience with its property and event filters.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_audience,
// davpb_alloc_audience_arrays, davpb_populate_audience_info, davpb_free_audience_field,
// davpb_free_audience, davpb_copy_audience, davpb_set_audience_decoders, davpb_decode_audience,
// davpb_decode_repeated_audience, davpb_set_audience_encoders, davpb_encode_audience and
// davpb_encode_repeated_audience.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBAudienceKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, audience)

class DAVPBAudience final : public NANOMessageWrapper<DAVPBAudience, kDAVPBAudienceKind> {
public:
    enum Field : int32_t { audience_id, property_filters, event_filters, opaque_bool_4, opaque_bool_5 };
};
