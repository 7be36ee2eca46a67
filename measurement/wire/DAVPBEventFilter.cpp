/*
 * Describes the event filter message, which reaches DAVPBNumberFilter by two routes: directly
 * through event_count_filter, and through filters, whose DAVPBFilter kind has its own
 * number_filter row. A change to the number filter's table therefore affects both.
 */
#include "measurement/wire/DAVPBEventFilter.h"

#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "filter_id"},                                      // 0
    {2, 0x2002, "event_name"},                                   // 1
    {3, 0x4008, "filters", &kDAVPBFilterKind},                   // 2
    {4, 0x22, "opaque_bool_4"},                                  // 3
    {5, 0x4002, "event_count_filter", &kDAVPBNumberFilterKind},  // 4
    {6, 0x22, "is_dynamic"},                                     // 5
    {7, 0x22, "is_sequence"},                                    // 6
    {8, 0x22, "is_session_scoped"},                              // 7
};
// The two linked rows have different type codes, 0x4008 for filters and 0x4002 for
// event_count_filter, so a row copied from one to the other needs its code checked too.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, event_filter, kDAVPBEventFilterKind)

constinit const NANOMessageKind kDAVPBEventFilterKind = NANO_MESSAGE_KIND(
    "EventFilter", "DAVPBEventFilter", FIELDS_TYPE, kFields, zodazevazirodo_EventFilter, davpb, event_filter);
