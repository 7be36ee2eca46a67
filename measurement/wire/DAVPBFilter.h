#pragma once
// Filter: a string or a number condition on one value, possibly negated.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_filter, davpb_alloc_filter_arrays,
// davpb_populate_filter_info, davpb_free_filter_field, davpb_free_filter, davpb_copy_filter,
// davpb_set_filter_decoders, davpb_decode_filter, davpb_decode_repeated_filter,
// davpb_set_filter_encoders, davpb_encode_filter and davpb_encode_repeated_filter.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBFilterKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, filter)

class DAVPBFilter final : public NANOMessageWrapper<DAVPBFilter, kDAVPBFilterKind> {
public:
    enum Field : int32_t { string_filter, number_filter, complement, param_name };
};
