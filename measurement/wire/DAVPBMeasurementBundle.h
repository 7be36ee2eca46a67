#pragma once
// MeasurementBundle: the events of one app instance over a span of time with the
// facts they were logged under, the user properties, audience results and experiment
// IDs. Its indexes are not its tags (see the proto file); the encoder writes tag order.
// The fixed values of its fields are the constants below.
// Fields are read and written with the NANO accessors by index, named by Field below
// (proto/zodazevazirodo.proto gives each index its tag and type).
//
// Module functions (contracts in NANOMessageKind.h): davpb_init_measurement_bundle,
// davpb_alloc_measurement_bundle_arrays, davpb_populate_measurement_bundle_info,
// davpb_free_measurement_bundle_field, davpb_free_measurement_bundle,
// davpb_copy_measurement_bundle, davpb_set_measurement_bundle_decoders,
// davpb_decode_measurement_bundle, davpb_decode_repeated_measurement_bundle,
// davpb_set_measurement_bundle_encoders, davpb_encode_measurement_bundle and
// davpb_encode_repeated_measurement_bundle.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kDAVPBMeasurementBundleKind;

NANO_DECLARE_MESSAGE_MODULE(davpb, measurement_bundle)

class DAVPBMeasurementBundle final : public NANOMessageWrapper<DAVPBMeasurementBundle, kDAVPBMeasurementBundleKind> {
public:
    enum Field : int32_t {
        protocol_version,
        events,
        user_attributes,
        upload_time_ms,
        bundle_start_time_ms,
        bundle_end_time_ms,
        previous_bundle_start_time_ms,
        previous_bundle_end_time_ms,
        platform,
        device_os_version,
        device_model,
        user_default_language,
        time_zone_offset_minutes,
        install_source,
        app_id,
        opaque_int64_15,
        app_version,
        library_version,
        upload_library_version,
        resettable_device_id,
        vendor_device_id,
        limited_ad_tracking,
        app_instance_id,
        opaque_int64_22,
        bundle_index,
        monitoring_data,
        doz_app_id,
        opaque_bool_28,
        audience_evaluation_results,
        vediriri_instance_id,
        app_version_major,
        app_version_minor,
        app_version_release,
        opaque_string_34,
        config_version,
        retry_count,
        dirud_app_id,
        experiment_ids,
        checksum,
        opaque_string_50,
    };
};

// protocol_version of every bundle.
inline constexpr int32_t kDAVMeasurementProtocolVersion = 1;
// platform of every bundle.
inline constexpr char kDAVMeasurementPlatform[] = "ios";
// install_source of an app not installed from the App Store.
inline constexpr char kDAVMeasurementManualInstall[] = "manual_install";
