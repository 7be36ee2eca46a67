/*
 * Describes the bundle message through one table, where a row's position is the index that
 * accessors use and its first column is the tag on the wire. The events, user_attributes and
 * audience_evaluation_results rows link to the kinds of their nested messages. Field types are
 * derived from the table at compile time, and both go into the kind object that the module
 * functions are defined with. Row order must match the Field enum in the header, since a row
 * inserted on one side alone would shift later names onto neighbouring fields.
 */
#include "measurement/wire/DAVPBMeasurementBundle.h"

#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "protocol_version"},                                                     // 0
    {2, 0x4008, "events", &kDAVPBEventKind},                                           // 1
    {3, 0x4008, "user_attributes", &kDAVPBUserAttributeKind},                          // 2
    {4, 0x202, "upload_time_ms"},                                                      // 3
    {5, 0x202, "bundle_start_time_ms"},                                                // 4
    {6, 0x202, "bundle_end_time_ms"},                                                  // 5
    {26, 0x202, "previous_bundle_start_time_ms"},                                      // 6
    {7, 0x202, "previous_bundle_end_time_ms"},                                         // 7
    {8, 0x2002, "platform"},                                                           // 8
    {9, 0x2002, "device_os_version"},                                                  // 9
    {10, 0x2002, "device_model"},                                                      // 10
    {11, 0x2002, "user_default_language"},                                             // 11
    {12, 0x82, "time_zone_offset_minutes"},                                            // 12
    {13, 0x2002, "install_source"},                                                    // 13
    {14, 0x2002, "app_id"},                                                            // 14
    {15, 0x202, "opaque_int64_15"},                                                    // 15
    {16, 0x2002, "app_version"},                                                       // 16
    {17, 0x202, "library_version"},                                                    // 17
    {18, 0x202, "upload_library_version"},                                             // 18
    {19, 0x2002, "resettable_device_id"},                                              // 19
    {27, 0x2002, "vendor_device_id"},                                                  // 20
    {20, 0x22, "limited_ad_tracking"},                                                 // 21
    {21, 0x2002, "app_instance_id"},                                                   // 22
    {22, 0x202, "opaque_int64_22"},                                                    // 23
    {23, 0x82, "bundle_index"},                                                        // 24
    {24, 0x2002, "monitoring_data"},                                                   // 25
    {25, 0x2002, "doz_app_id"},                                                        // 26
    {28, 0x22, "opaque_bool_28"},                                                      // 27
    {29, 0x4008, "audience_evaluation_results", &kDAVPBAudienceLeafFilterResultKind},  // 28
    {30, 0x2002, "vediriri_instance_id"},                                              // 29
    {31, 0x82, "app_version_major"},                                                   // 30
    {32, 0x82, "app_version_minor"},                                                   // 31
    {33, 0x82, "app_version_release"},                                                 // 32
    {34, 0x2002, "opaque_string_34"},                                                  // 33
    {35, 0x202, "config_version"},                                                     // 34
    {39, 0x82, "retry_count"},                                                         // 35
    {41, 0x2002, "dirud_app_id"},                                                      // 36
    {45, 0x108, "experiment_ids"},                                                     // 37
    {47, 0x202, "checksum"},                                                           // 38
    {50, 0x2002, "opaque_string_50"},                                                  // 39
};
// Neither index nor tag can be computed from the other. previous_bundle_start_time_ms has index 6
// and tag 26, while previous_bundle_end_time_ms has index 7 and tag 7; vendor_device_id has index
// 20 and tag 27, so limited_ad_tracking has index 21 and tag 20. Later the tags skip numbers:
// index 35 has tag 39 and index 39 has tag 50. A new field can go at the end as index 40 without
// moving others, but a used tag must not be renumbered, or data encoded earlier would be misread.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// Names the kind ahead of its definition, which the extern declaration in the header allows. That
// declaration also gives the const object external linkage, so the batch table can point to it
// from another source file.
NANO_DEFINE_MESSAGE_MODULE(davpb, measurement_bundle, kDAVPBMeasurementBundleKind)

constinit const NANOMessageKind kDAVPBMeasurementBundleKind =
    NANO_MESSAGE_KIND("MeasurementBundle", "DAVPBMeasurementBundle", FIELDS_TYPE, kFields,
                      zodazevazirodo_MeasurementBundle, davpb, measurement_bundle);
