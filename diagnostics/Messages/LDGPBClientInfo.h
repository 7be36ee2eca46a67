#pragma once
// ClientInfo: who uploads. Index 0 is the client type, index 3 the IosClientInfo.
// Fields are read and written with the NANO accessors by index (proto/log.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kLDGPBClientInfoKind;

NANO_DECLARE_MESSAGE_MODULE(ldgpb, client_info)

class LDGPBClientInfo final : public NANOMessageWrapper<LDGPBClientInfo, kLDGPBClientInfoKind> {};
