/*
 * Binds a record of six single fields, a time, a name and four alternative value types, to the
 * generic NANO code through a constant-initialised kind.
 */
#include "measurement/wire/DAVPBUserAttribute.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x202, "set_time_ms"},    // 0
    {2, 0x2002, "name"},          // 1
    {3, 0x2002, "string_value"},  // 2
    {4, 0x202, "int_value"},      // 3
    {5, 0x802, "float_value"},    // 4
    {6, 0x1002, "double_value"},  // 5
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// Names the kind ahead of its definition below, which works because the header declares it extern.
NANO_DEFINE_MESSAGE_MODULE(davpb, user_attribute, kDAVPBUserAttributeKind)

constinit const NANOMessageKind kDAVPBUserAttributeKind = NANO_MESSAGE_KIND(
    "UserAttribute", "DAVPBUserAttribute", FIELDS_TYPE, kFields, zodazevazirodo_UserAttribute, davpb, user_attribute);
