#pragma once
// NumberFilter: how a number is compared; `comparison_type` holds a
// zodazevazirodo_NumberFilter_ComparisonType (COMPARE_UNSPECIFIED ... COMPARE_BETWEEN),
// read as its low 32 bits.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_number_filter,
// davpb_alloc_number_filter_arrays, davpb_populate_number_filter_info,
// davpb_free_number_filter_field, davpb_free_number_filter, davpb_copy_number_filter,
// davpb_set_number_filter_decoders, davpb_decode_number_filter,
// davpb_decode_repeated_number_filter, davpb_set_number_filter_encoders,
// davpb_encode_number_filter and davpb_encode_repeated_number_filter.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBNumberFilterKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, number_filter)

class DAVPBNumberFilter final : public NANOMessageWrapper<DAVPBNumberFilter, kDAVPBNumberFilterKind> {
public:
    enum Field : int32_t {
        comparison_type,
        match_as_float,
        comparison_value,
        min_comparison_value,
        max_comparison_value,
    };
};
