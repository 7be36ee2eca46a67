/*
 * Describes the per-event rule message as a flat table with no nested kinds;
 * DAVPBMeasurementConfig links to it from its event_config row.
 */
#include "measurement/wire/DAVPBEventConfig.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x2002, "name"},             // 0
    {2, 0x22, "blacklisted"},        // 1
    {3, 0x22, "custom_conversion"},  // 2
    {4, 0x82, "sampling_rate"},      // 3
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// The functions take their layout from the kind, so adding a field means changing the table and
// the Field enum together.
NANO_DEFINE_MESSAGE_MODULE(davpb, event_config, kDAVPBEventConfigKind)

constinit const NANOMessageKind kDAVPBEventConfigKind = NANO_MESSAGE_KIND(
    "EventConfig", "DAVPBEventConfig", FIELDS_TYPE, kFields, zodazevazirodo_EventConfig, davpb, event_config);
