/*
 * Describes the property filter message, which links to a DAVPBFilter kind under code 0x4002,
 * where the event filter's filters row uses 0x4008.
 */
#include "measurement/wire/DAVPBPropertyFilter.h"

#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "filter_id"},                    // 0
    {2, 0x2002, "property_name"},              // 1
    {3, 0x4002, "filter", &kDAVPBFilterKind},  // 2
    {4, 0x22, "is_dynamic"},                   // 3
    {5, 0x22, "is_sequence"},                  // 4
    {6, 0x22, "is_session_scoped"},            // 5
};
// is_dynamic, is_sequence and is_session_scoped have indexes 3 to 5 here but 5 to 7 in
// DAVPBEventFilter, so the two Field enums are not interchangeable.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, property_filter, kDAVPBPropertyFilterKind)

constinit const NANOMessageKind kDAVPBPropertyFilterKind =
    NANO_MESSAGE_KIND("PropertyFilter", "DAVPBPropertyFilter", FIELDS_TYPE, kFields, zodazevazirodo_PropertyFilter,
                      davpb, property_filter);
