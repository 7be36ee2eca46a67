/*
 * Describes LogRequest to the NANO runtime, with rows that point at the ClientInfo and LogEvent
 * kinds for their nested messages. Those kinds are constinit objects of other sources, and only
 * their addresses are taken here, so no start-up order is involved. Events have two places: index
 * 6 takes them as messages, index 7 as bytes already serialized. Both repeated rows carry the name
 * that failure texts quote.
 */
#include "diagnostics/Messages/LDGPBLogRequest.h"

#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/Messages/log.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {4, 0x202},                                     // 0
    {8, 0x202},                                     // 1
    {1, 0x4002, nullptr, &kLDGPBClientInfoKind},    // 2
    {2, 0x42},                                      // 3
    {6, 0x2002},                                    // 4
    {7, 0x2002},                                    // 5
    {3, 0x4008, "log_event", &kLDGPBLogEventKind},  // 6
    {5, 0x8008, "serialized_log_events"},           // 7
    {10, 0x42},                                     // 8
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(ldgpb, log_request, kLDGPBLogRequestKind)

constinit const NANOMessageKind kLDGPBLogRequestKind =
    NANO_MESSAGE_KIND("LogRequest", "LDGPBLogRequest", FIELDS_TYPE, kFields, wireless_android_play_playlog_LogRequest,
                      ldgpb, log_request);
