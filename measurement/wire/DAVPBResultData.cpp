/*
 * Sets up the tables through which the generic NANO code handles a record of two repeated uint64
 * lists and two repeated sub-message lists; each sub-message field points to the kind that handles
 * its elements.
 */
#include "measurement/wire/DAVPBResultData.h"

#include "measurement/wire/DAVPBDynamicFilterResultTimestamp.h"
#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x408, "status"},                                                                 // 0
    {2, 0x408, "results"},                                                                // 1
    {3, 0x4008, "dynamic_filter_timestamps", &kDAVPBDynamicFilterResultTimestampKind},    // 2
    {4, 0x4008, "sequence_filter_timestamps", &kDAVPBSequenceFilterResultTimestampKind},  // 3
};
// Taken from kFields, so the codes are written once; 0x408 is uint64 (0x400) with the repeated bit
// (0x8).
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, result_data, kDAVPBResultDataKind)

constinit const NANOMessageKind kDAVPBResultDataKind = NANO_MESSAGE_KIND(
    "ResultData", "DAVPBResultData", FIELDS_TYPE, kFields, zodazevazirodo_ResultData, davpb, result_data);
