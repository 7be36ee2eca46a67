/*
 * Describes the number comparison message, a table without nested kinds that ends the filter
 * chain.
 */
#include "measurement/wire/DAVPBNumberFilter.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x42, "comparison_type"},         // 0
    {2, 0x22, "match_as_float"},          // 1
    {3, 0x2002, "comparison_value"},      // 2
    {4, 0x2002, "min_comparison_value"},  // 3
    {5, 0x2002, "max_comparison_value"},  // 4
};
// The three comparison values have type code 0x2002, the same as string_value in DAVPBEventParam
// and unlike its int_value or double_value, so they are not stored under a numeric code.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, number_filter, kDAVPBNumberFilterKind)

constinit const NANOMessageKind kDAVPBNumberFilterKind = NANO_MESSAGE_KIND(
    "NumberFilter", "DAVPBNumberFilter", FIELDS_TYPE, kFields, zodazevazirodo_NumberFilter, davpb, number_filter);
