#pragma once
// LogEvent: one logged event of the log-collection service's upload protocol. Index 0
// is the event time and index 1 the event uptime (milliseconds), index 8 the serialized
// ICoreConfiguration, index 12 a zig-zag sint64, index 16 the repeated int32 `test_code`.
// Fields are read and written with the NANO accessors by index (proto/log.proto lists
// every field with its index); the module functions are those of NANOMessageKind.h.

#include "nano/NANOMessageWrapper.h"

extern const NANOMessageKind kLDGPBLogEventKind;

NANO_DECLARE_MESSAGE_MODULE(ldgpb, log_event)

class LDGPBLogEvent final : public NANOMessageWrapper<LDGPBLogEvent, kLDGPBLogEventKind> {};
