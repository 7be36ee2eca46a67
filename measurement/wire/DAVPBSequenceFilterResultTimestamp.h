#pragma once
// SequenceFilterResultTimestamp: the evaluation times (whole seconds, ascending) of
// one sequence filter.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_sequence_filter_result_timestamp,
// davpb_alloc_sequence_filter_result_timestamp_arrays,
// davpb_populate_sequence_filter_result_timestamp_info,
// davpb_free_sequence_filter_result_timestamp_field, davpb_free_sequence_filter_result_timestamp,
// davpb_copy_sequence_filter_result_timestamp,
// davpb_set_sequence_filter_result_timestamp_decoders,
// davpb_decode_sequence_filter_result_timestamp,
// davpb_decode_repeated_sequence_filter_result_timestamp,
// davpb_set_sequence_filter_result_timestamp_encoders,
// davpb_encode_sequence_filter_result_timestamp and
// davpb_encode_repeated_sequence_filter_result_timestamp.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBSequenceFilterResultTimestampKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, sequence_filter_result_timestamp)

class DAVPBSequenceFilterResultTimestamp final
    : public NANOMessageWrapper<DAVPBSequenceFilterResultTimestamp, kDAVPBSequenceFilterResultTimestampKind> {
public:
    enum Field : int32_t { filter_id, eval_timestamps };
};
