#pragma once
// StringFilter: how a string value is matched; `match_type` holds a
// zodazevazirodo_StringFilter_MatchType (MATCH_UNSPECIFIED ... MATCH_ONE_OF), read as
// its low 32 bits.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_string_filter,
// davpb_alloc_string_filter_arrays, davpb_populate_string_filter_info,
// davpb_free_string_filter_field, davpb_free_string_filter, davpb_copy_string_filter,
// davpb_set_string_filter_decoders, davpb_decode_string_filter,
// davpb_decode_repeated_string_filter, davpb_set_string_filter_encoders,
// davpb_encode_string_filter and davpb_encode_repeated_string_filter.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBStringFilterKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, string_filter)

class DAVPBStringFilter final : public NANOMessageWrapper<DAVPBStringFilter, kDAVPBStringFilterKind> {
public:
    enum Field : int32_t { match_type, expression, case_sensitive, expression_list };
};
