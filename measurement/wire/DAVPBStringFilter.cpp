/*
 * Describes a string-matching rule to the generic NANO code: the field table, its derived type
 * codes and the module functions meet in one constant-initialised kind object.
 */
#include "measurement/wire/DAVPBStringFilter.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x42, "match_type"},         // 0
    {2, 0x2002, "expression"},       // 1
    {3, 0x22, "case_sensitive"},     // 2
    {4, 0x2008, "expression_list"},  // 3
};
// 0x2002 and 0x2008 differ only in the label bits: a single string against repeated strings.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, string_filter, kDAVPBStringFilterKind)

constinit const NANOMessageKind kDAVPBStringFilterKind = NANO_MESSAGE_KIND(
    "StringFilter", "DAVPBStringFilter", FIELDS_TYPE, kFields, zodazevazirodo_StringFilter, davpb, string_filter);
