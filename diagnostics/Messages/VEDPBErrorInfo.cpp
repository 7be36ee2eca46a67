#include "diagnostics/Messages/VEDPBErrorInfo.h"

#include "diagnostics/Messages/core_configuration.nanopb.h"
#include "nano/NANOMessageModule.h"

namespace {

// By index: tag, type code, name (repeated fields), kind of message values.
constexpr NANOFieldInfo kFields[] = {
    {1, 0x22},    // 0
    {2, 0x82},    // 1
    {3, 0x2002},  // 2
};
constexpr auto FIELDS_TYPE = NANOFieldTypes(kFields);

}  // namespace

NANO_DEFINE_MESSAGE_MODULE(vedpb, error_info, kVEDPBErrorInfoKind)

constinit const NANOMessageKind kVEDPBErrorInfoKind = NANO_MESSAGE_KIND(
    "ErrorInfo", "VEDPBErrorInfo", FIELDS_TYPE, kFields, logs_proto_mobilesdk_ios_ErrorInfo, vedpb, error_info);
