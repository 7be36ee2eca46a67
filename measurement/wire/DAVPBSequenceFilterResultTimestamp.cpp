/*
 * Gives the generic NANO code a field table for one int32 and a repeated int64 list, and ties that
 * table to its nanopb struct and module functions.
 */
#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"

#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name, kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x82, "filter_id"},         // 0
    {2, 0x208, "eval_timestamps"},  // 1
};
// 0x82 is a single int32 (0x80 with 0x2), 0x208 a repeated int64 (0x200 with 0x8).
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(davpb, sequence_filter_result_timestamp, kDAVPBSequenceFilterResultTimestampKind)

constinit const NANOMessageKind kDAVPBSequenceFilterResultTimestampKind =
    NANO_MESSAGE_KIND("SequenceFilterResultTimestamp", "DAVPBSequenceFilterResultTimestamp", FIELDS_TYPE, kFields,
                      zodazevazirodo_SequenceFilterResultTimestamp, davpb, sequence_filter_result_timestamp);
