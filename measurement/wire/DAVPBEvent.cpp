/*
 * Describes the event message; its params row links to the DAVPBEventParam kind, and the bundle's
 * events row links to this one, so it is the middle level of that nesting.
 */
#include "measurement/wire/DAVPBEvent.h"

#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x4008, "params", &kDAVPBEventParamKind},  // 0
    {2, 0x2002, "name"},                           // 1
    {3, 0x202, "time_ms"},                         // 2
    {4, 0x202, "previous_time_ms"},                // 3
    {5, 0x82, "opaque_int32_5"},                   // 4
};
// Each tag here is its index plus one, for example time_ms at index 2 with tag 3.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, event, kDAVPBEventKind)

constinit const NANOMessageKind kDAVPBEventKind =
    NANO_MESSAGE_KIND("Event", "DAVPBEvent", FIELDS_TYPE, kFields, zodazevazirodo_Event, davpb, event);
