/*
 * Describes LogEvent to the NANO runtime through a table of 18 rows and a kind built from it. A
 * row's position is the accessor index and is independent of its tag: index 1 travels as tag 17.
 * Index 12 shares type code 0x202 with the plain 64-bit times although it is zig-zag on the wire,
 * so the code alone does not settle the encoding. The one repeated row also carries a name.
 */
#include "diagnostics/Messages/LDGPBLogEvent.h"

#include "diagnostics/Messages/log.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x202},               // 0
    {17, 0x202},              // 1
    {21, 0x202},              // 2
    {2, 0x2002},              // 3
    {11, 0x82},               // 4
    {12, 0x82},               // 5
    {10, 0x22},               // 6
    {4, 0x8002},              // 7
    {6, 0x8002},              // 8
    {8, 0x2002},              // 9
    {13, 0x2002},             // 10
    {14, 0x2002},             // 11
    {15, 0x202},              // 12
    {18, 0x8002},             // 13
    {24, 0x2002},             // 14
    {19, 0x42},               // 15
    {20, 0x88, "test_code"},  // 16
    {22, 0x202},              // 17
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(ldgpb, log_event, kLDGPBLogEventKind)

constinit const NANOMessageKind kLDGPBLogEventKind = NANO_MESSAGE_KIND(
    "LogEvent", "LDGPBLogEvent", FIELDS_TYPE, kFields, wireless_android_play_playlog_LogEvent, ldgpb, log_event);
