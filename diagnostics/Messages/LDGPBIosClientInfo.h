#pragma once
// IosClientInfo: the uploading platform, eight strings; index i has tag i + 1 (index 1
// the install identifier, 3 the OS version, 4 the application build).
// Fields are read and written with the NANO accessors by index (proto/log.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kLDGPBIosClientInfoKind;

NANO_DECLARE_MESSAGE_MODULE(ldgpb, ios_client_info)

class LDGPBIosClientInfo final : public NANOMessageWrapper<LDGPBIosClientInfo, kLDGPBIosClientInfoKind> {};
