/*
 * Describes the filter message that property and event filters both link to; it links in turn to
 * the string and number filter kinds, which end this chain of nesting on the number side.
 */
#include "measurement/wire/DAVPBFilter.h"

#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x4002, "string_filter", &kDAVPBStringFilterKind},  // 0
    {2, 0x4002, "number_filter", &kDAVPBNumberFilterKind},  // 1
    {3, 0x22, "complement"},                                // 2
    {4, 0x2002, "param_name"},                              // 3
};
// string_filter and number_filter are separate fields with their own tags, so the table itself
// does not make them exclusive.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, filter, kDAVPBFilterKind)

constinit const NANOMessageKind kDAVPBFilterKind =
    NANO_MESSAGE_KIND("Filter", "DAVPBFilter", FIELDS_TYPE, kFields, zodazevazirodo_Filter, davpb, filter);
