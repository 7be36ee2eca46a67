/*
 * Describes a two-field message that pairs a filter_id with an eval_timestamp and links to no
 * other kind.
 */
#include "measurement/wire/DAVPBDynamicFilterResultTimestamp.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "filter_id"},        // 0
    {2, 0x202, "eval_timestamp"},  // 1
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

// The davpb and dynamic_filter_result_timestamp arguments have to match the header's declaration
// and the kind below, since they form the function names.
NANO_DEFINE_MESSAGE_MODULE(davpb, dynamic_filter_result_timestamp, kDAVPBDynamicFilterResultTimestampKind)

constinit const NANOMessageKind kDAVPBDynamicFilterResultTimestampKind =
    NANO_MESSAGE_KIND("DynamicFilterResultTimestamp", "DAVPBDynamicFilterResultTimestamp", FIELDS_TYPE, kFields,
                      zodazevazirodo_DynamicFilterResultTimestamp, davpb, dynamic_filter_result_timestamp);
