#pragma once
// AudienceLeafFilterResult: one evaluated audience's results as a bundle carries them.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_audience_leaf_filter_result,
// davpb_alloc_audience_leaf_filter_result_arrays, davpb_populate_audience_leaf_filter_result_info,
// davpb_free_audience_leaf_filter_result_field, davpb_free_audience_leaf_filter_result,
// davpb_copy_audience_leaf_filter_result, davpb_set_audience_leaf_filter_result_decoders,
// davpb_decode_audience_leaf_filter_result, davpb_decode_repeated_audience_leaf_filter_result,
// davpb_set_audience_leaf_filter_result_encoders, davpb_encode_audience_leaf_filter_result and
// davpb_encode_repeated_audience_leaf_filter_result.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBAudienceLeafFilterResultKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, audience_leaf_filter_result)

class DAVPBAudienceLeafFilterResult final
    : public NANOMessageWrapper<DAVPBAudienceLeafFilterResult, kDAVPBAudienceLeafFilterResultKind> {
public:
    enum Field : int32_t { audience_id, current_results, previous_results, no_previous_results };
};
