#pragma once
// DynamicFilterResultTimestamp: the latest time (whole seconds) a dynamic filter
// evaluated true.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_dynamic_filter_result_timestamp,
// davpb_alloc_dynamic_filter_result_timestamp_arrays,
// davpb_populate_dynamic_filter_result_timestamp_info,
// davpb_free_dynamic_filter_result_timestamp_field, davpb_free_dynamic_filter_result_timestamp,
// davpb_copy_dynamic_filter_result_timestamp, davpb_set_dynamic_filter_result_timestamp_decoders,
// davpb_decode_dynamic_filter_result_timestamp,
// davpb_decode_repeated_dynamic_filter_result_timestamp,
// davpb_set_dynamic_filter_result_timestamp_encoders,
// davpb_encode_dynamic_filter_result_timestamp and
// davpb_encode_repeated_dynamic_filter_result_timestamp.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBDynamicFilterResultTimestampKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, dynamic_filter_result_timestamp)

class DAVPBDynamicFilterResultTimestamp final
    : public NANOMessageWrapper<DAVPBDynamicFilterResultTimestamp, kDAVPBDynamicFilterResultTimestampKind> {
public:
    enum Field : int32_t { filter_id, eval_timestamp };
};
