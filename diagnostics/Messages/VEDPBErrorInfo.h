#pragma once
// ErrorInfo: a configuration error inside an ICoreConfiguration. Index 0 is a bool,
// index 1 the error's code, index 2 its domain.
// Fields are read and written with the NANO accessors by index (proto/core_configuration.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kVEDPBErrorInfoKind;

NANO_DECLARE_MESSAGE_MODULE(vedpb, error_info)

class VEDPBErrorInfo final : public NANOMessageWrapper<VEDPBErrorInfo, kVEDPBErrorInfoKind> {};
