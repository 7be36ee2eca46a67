/*
 * Describes the audience message as a table from field index to tag and type code, linking its two
 * filter fields to the kinds of their nested messages, then builds the kind object from it.
 */
#include "measurement/wire/DAVPBAudience.h"

#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "audience_id"},                                    // 0
    {2, 0x4008, "property_filters", &kDAVPBPropertyFilterKind},  // 1
    {3, 0x4008, "event_filters", &kDAVPBEventFilterKind},        // 2
    {4, 0x22, "opaque_bool_4"},                                  // 3
    {5, 0x22, "opaque_bool_5"},                                  // 4
};
// Derived from the table at compile time, so a changed row needs no second list to be edited.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// The kind may be named before its definition because the header declares it extern.
NANO_DEFINE_MESSAGE_MODULE(davpb, audience, kDAVPBAudienceKind)

constinit const NANOMessageKind kDAVPBAudienceKind =
    NANO_MESSAGE_KIND("Audience", "DAVPBAudience", FIELDS_TYPE, kFields, zodazevazirodo_Audience, davpb, audience);
