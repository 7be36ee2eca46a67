#pragma once
// EventParam: one parameter of an event; a writer sets exactly one of the three
// value fields (`float_value` is never written and every reader ignores it).
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_event_param,
// davpb_alloc_event_param_arrays, davpb_populate_event_param_info, davpb_free_event_param_field,
// davpb_free_event_param, davpb_copy_event_param, davpb_set_event_param_decoders,
// davpb_decode_event_param, davpb_decode_repeated_event_param, davpb_set_event_param_encoders,
// davpb_encode_event_param and davpb_encode_repeated_event_param.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBEventParamKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, event_param)

class DAVPBEventParam final : public NANOMessageWrapper<DAVPBEventParam, kDAVPBEventParamKind> {
public:
    enum Field : int32_t { name, string_value, int_value, float_value, double_value };
};
