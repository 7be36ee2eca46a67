#pragma once
// PropertyFilter: a condition on the value of one user property.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_property_filter,
// davpb_alloc_property_filter_arrays, davpb_populate_property_filter_info,
// davpb_free_property_filter_field, davpb_free_property_filter, davpb_copy_property_filter,
// davpb_set_property_filter_decoders, davpb_decode_property_filter,
// davpb_decode_repeated_property_filter, davpb_set_property_filter_encoders,
// davpb_encode_property_filter and davpb_encode_repeated_property_filter.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBPropertyFilterKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, property_filter)

class DAVPBPropertyFilter final : public NANOMessageWrapper<DAVPBPropertyFilter, kDAVPBPropertyFilterKind> {
public:
    enum Field : int32_t { filter_id, property_name, filter, is_dynamic, is_sequence, is_session_scoped };
};
