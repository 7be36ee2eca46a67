#pragma once
// EventConfig: the rules for one event name (blacklist, conversion, sampling).
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_event_config,
// davpb_alloc_event_config_arrays, davpb_populate_event_config_info,
// davpb_free_event_config_field, davpb_free_event_config, davpb_copy_event_config,
// davpb_set_event_config_decoders, davpb_decode_event_config, davpb_decode_repeated_event_config,
// davpb_set_event_config_encoders, davpb_encode_event_config and
// davpb_encode_repeated_event_config.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBEventConfigKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, event_config)

class DAVPBEventConfig final : public NANOMessageWrapper<DAVPBEventConfig, kDAVPBEventConfigKind> {
public:
    enum Field : int32_t { name, blacklisted, custom_conversion, sampling_rate };
};
