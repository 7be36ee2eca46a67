#pragma once
// ResultData: one audience's filter results: the bit sets `status` (evaluated) and
// `results` (true), filter f at bit f mod 64 of word f div 64, with the times kept for
// dynamic and sequence filters.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_result_data,
// davpb_alloc_result_data_arrays, davpb_populate_result_data_info, davpb_free_result_data_field,
// davpb_free_result_data, davpb_copy_result_data, davpb_set_result_data_decoders,
// davpb_decode_result_data, davpb_decode_repeated_result_data, davpb_set_result_data_encoders,
// davpb_encode_result_data and davpb_encode_repeated_result_data.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBResultDataKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, result_data)

class DAVPBResultData final : public NANOMessageWrapper<DAVPBResultData, kDAVPBResultDataKind> {
public:
    enum Field : int32_t { status, results, dynamic_filter_timestamps, sequence_filter_timestamps };
};
