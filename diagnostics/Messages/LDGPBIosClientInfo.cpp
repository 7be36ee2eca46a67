/*
 * Describes IosClientInfo to the NANO runtime as eight single strings, all of type code 0x2002,
 * whose positions are the accessor indexes. The kind joins this table to the nanopb struct and the
 * module functions, and the ClientInfo table points at that kind for its nested message.
 */
#include "diagnostics/Messages/LDGPBIosClientInfo.h"

#include "diagnostics/Messages/log.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x2002},  // 0
    {2, 0x2002},  // 1
    {3, 0x2002},  // 2
    {4, 0x2002},  // 3
    {5, 0x2002},  // 4
    {6, 0x2002},  // 5
    {7, 0x2002},  // 6
    {8, 0x2002},  // 7
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(ldgpb, ios_client_info, kLDGPBIosClientInfoKind)

constinit const NANOMessageKind kLDGPBIosClientInfoKind =
    NANO_MESSAGE_KIND("IosClientInfo", "LDGPBIosClientInfo", FIELDS_TYPE, kFields,
                      wireless_android_play_playlog_IosClientInfo, ldgpb, ios_client_info);
