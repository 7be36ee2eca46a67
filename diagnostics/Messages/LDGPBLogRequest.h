#pragma once
// LogRequest: one upload of the log-collection service. Index 0 and 1 are the request
// time and uptime (milliseconds), index 2 the ClientInfo, index 3 the log source,
// index 5 the cookie, index 6 the repeated LogEvent `log_event`, index 7 the repeated
// bytes `serialized_log_events`.
// Fields are read and written with the NANO accessors by index (proto/log.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kLDGPBLogRequestKind;

NANO_DECLARE_MESSAGE_MODULE(ldgpb, log_request)

class LDGPBLogRequest final : public NANOMessageWrapper<LDGPBLogRequest, kLDGPBLogRequestKind> {};
