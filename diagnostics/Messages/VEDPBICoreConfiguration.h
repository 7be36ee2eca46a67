#pragma once
// ICoreConfiguration: the SDK's report on the app's configuration and the SDK libraries
// present, 34 fields. Index 8 and 9 are the repeated enums `sdk_service_enabled` and
// `sdk_service_installed`, index 11 the ErrorInfo, index 12 the repeated ErrorInfo
// `subspec_error_info`; the .proto lists every field by index.
// Fields are read and written with the NANO accessors by index (proto/core_configuration.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kVEDPBICoreConfigurationKind;

NANO_DECLARE_MESSAGE_MODULE(vedpb, i_core_configuration)

class VEDPBICoreConfiguration final : public NANOMessageWrapper<VEDPBICoreConfiguration, kVEDPBICoreConfigurationKind> {
};
