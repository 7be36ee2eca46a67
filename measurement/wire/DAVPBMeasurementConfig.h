#pragma once
// MeasurementConfig: the downloaded configuration: version, app IDs, settings,
// per-event rules and audience definitions.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_measurement_config,
// davpb_alloc_measurement_config_arrays, davpb_populate_measurement_config_info,
// davpb_free_measurement_config_field, davpb_free_measurement_config,
// davpb_copy_measurement_config, davpb_set_measurement_config_decoders,
// davpb_decode_measurement_config, davpb_decode_repeated_measurement_config,
// davpb_set_measurement_config_encoders, davpb_encode_measurement_config and
// davpb_encode_repeated_measurement_config.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBMeasurementConfigKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, measurement_config)

class DAVPBMeasurementConfig final : public NANOMessageWrapper<DAVPBMeasurementConfig, kDAVPBMeasurementConfigKind> {
public:
    enum Field : int32_t {
        version,
        doz_app_id,
        opaque_int32_3,
        settings,
        event_config,
        audiences,
        dirud_app_id,
        check_account_personalized_advertising_status,
    };
};
