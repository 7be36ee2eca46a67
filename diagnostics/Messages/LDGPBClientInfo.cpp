/*
 * Describes ClientInfo to the NANO runtime: a table of four fields, and a kind that ties it to the
 * nanopb struct and the module functions. Accessors go by a row's position and the wire by its
 * tag, so index 3 travels as tag 4; that row's kind pointer says the nested message is an
 * IosClientInfo.
 */
#include "diagnostics/Messages/LDGPBClientInfo.h"

#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/log.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x42},                                       // 0
    {6, 0x2002},                                     // 1
    {7, 0x2002},                                     // 2
    {4, 0x4002, nullptr, &kLDGPBIosClientInfoKind},  // 3
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(ldgpb, client_info, kLDGPBClientInfoKind)

constinit const NANOMessageKind kLDGPBClientInfoKind =
    NANO_MESSAGE_KIND("ClientInfo", "LDGPBClientInfo", FIELDS_TYPE, kFields, wireless_android_play_playlog_ClientInfo,
                      ldgpb, client_info);
