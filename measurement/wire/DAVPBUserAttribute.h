#pragma once
// UserAttribute: one user property with its value and the time it was last set;
// a writer sets exactly one value field (`float_value` is never written).
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_user_attribute,
// davpb_alloc_user_attribute_arrays, davpb_populate_user_attribute_info,
// davpb_free_user_attribute_field, davpb_free_user_attribute, davpb_copy_user_attribute,
// davpb_set_user_attribute_decoders, davpb_decode_user_attribute,
// davpb_decode_repeated_user_attribute, davpb_set_user_attribute_encoders,
// davpb_encode_user_attribute and davpb_encode_repeated_user_attribute.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBUserAttributeKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, user_attribute)

class DAVPBUserAttribute final : public NANOMessageWrapper<DAVPBUserAttribute, kDAVPBUserAttributeKind> {
public:
    enum Field : int32_t { set_time_ms, name, string_value, int_value, float_value, double_value };
};
