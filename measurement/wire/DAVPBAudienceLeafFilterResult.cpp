/*
 * Describes the audience result message, whose current_results and previous_results rows both link
 * to the DAVPBResultData kind; the two nested messages share one layout and differ only by index
 * and tag.
 */
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"

#include "measurement/wire/DAVPBResultData.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "audience_id"},                                // 0
    {2, 0x4002, "current_results", &kDAVPBResultDataKind},   // 1
    {3, 0x4002, "previous_results", &kDAVPBResultDataKind},  // 2
    {4, 0x22, "no_previous_results"},                        // 3
};
// Row order has to follow the Field enum: no_previous_results is 3 there and index 3 here,
// although its tag is 4.
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, audience_leaf_filter_result, kDAVPBAudienceLeafFilterResultKind)

constinit const NANOMessageKind kDAVPBAudienceLeafFilterResultKind =
    NANO_MESSAGE_KIND("AudienceLeafFilterResult", "DAVPBAudienceLeafFilterResult", FIELDS_TYPE, kFields,
                      zodazevazirodo_AudienceLeafFilterResult, davpb, audience_leaf_filter_result);
