/*
 * Describes the configuration message, the root of a tree of nested kinds: settings and
 * event_config go one level down, while audiences leads on to property and event filters and from
 * there to their conditions. Decoded data is laid out by these links, so each must name the kind
 * its field holds.
 */
#include "measurement/wire/DAVPBMeasurementConfig.h"

#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "measurement/wire/DAVPBSetting.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x202, "version"},                                       // 0
    {2, 0x2002, "doz_app_id"},                                   // 1
    {3, 0x82, "opaque_int32_3"},                                 // 2
    {4, 0x4008, "settings", &kDAVPBSettingKind},                 // 3
    {5, 0x4008, "event_config", &kDAVPBEventConfigKind},         // 4
    {6, 0x4008, "audiences", &kDAVPBAudienceKind},               // 5
    {7, 0x2002, "dirud_app_id"},                                 // 6
    {8, 0x22, "check_account_personalized_advertising_status"},  // 7
};
// Index and tag differ by one throughout, as with audiences at index 5 and tag 6.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, measurement_config, kDAVPBMeasurementConfigKind)

constinit const NANOMessageKind kDAVPBMeasurementConfigKind =
    NANO_MESSAGE_KIND("MeasurementConfig", "DAVPBMeasurementConfig", FIELDS_TYPE, kFields,
                      zodazevazirodo_MeasurementConfig, davpb, measurement_config);
