/*
 * Describes the event parameter message, with a separate row and index for each form its value can
 * take.
 */
#include "measurement/wire/DAVPBEventParam.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x2002, "name"},          // 0
    {2, 0x2002, "string_value"},  // 1
    {3, 0x202, "int_value"},      // 2
    {4, 0x802, "float_value"},    // 3
    {5, 0x1002, "double_value"},  // 4
};
// The float_value row holds index 3; dropping it would move double_value from 4 to 3, out of step
// with the Field enum.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, event_param, kDAVPBEventParamKind)

constinit const NANOMessageKind kDAVPBEventParamKind = NANO_MESSAGE_KIND(
    "EventParam", "DAVPBEventParam", FIELDS_TYPE, kFields, zodazevazirodo_EventParam, davpb, event_param);
