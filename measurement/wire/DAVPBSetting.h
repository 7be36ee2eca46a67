#pragma once
// Setting: one remote setting as name and value text.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_setting,
// davpb_alloc_setting_arrays, davpb_populate_setting_info, davpb_free_setting_field,
// davpb_free_setting, davpb_copy_setting, davpb_set_setting_decoders, davpb_decode_setting,
// davpb_decode_repeated_setting, davpb_set_setting_encoders, davpb_encode_setting and
// davpb_encode_repeated_setting.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBSettingKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, setting)

class DAVPBSetting final : public NANOMessageWrapper<DAVPBSetting, kDAVPBSettingKind> {
public:
    enum Field : int32_t { name, value };
};
