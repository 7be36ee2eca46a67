#pragma once
// The cloud-messaging logger: every log line of the library goes to VEDLogBasic with the
// service tag "[Vediriri/Messaging]" and the message code printed as "I-RAZ%06ld".
// Whether a line is written at its level is the core logger's decision. Stateless; one
// shared instance, made once, callable from any thread:
//
//   VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket010,
//                                            "Version do not match. Received %d, Expecting %d", version, 40);
//
// The function name is the caller's, for readers of the code; it is not printed. Text from
// outside (peers, files, the app) only ever goes in as an argument, never as the format.
//
// Message codes come in blocks of a thousand by component; each code belongs to one text.

#include <memory>
#include <string>
#include <string_view>

#include "Vediriri/Core/VEDCodedLogger.h"

inline constexpr const char kVEDMessagingLoggerService[] = "[Vediriri/Messaging]";

enum VEDMessagingMessageCode : long {
    // Client teardown.
    kVEDMessagingMessageCodeClient000 = 4000,
    // Secure socket.
    kVEDMessagingMessageCodeSecureSocket000 = 15000,
    kVEDMessagingMessageCodeSecureSocket001 = 15001,
    kVEDMessagingMessageCodeSecureSocket002 = 15002,
    kVEDMessagingMessageCodeSecureSocket003 = 15003,
    kVEDMessagingMessageCodeSecureSocket004 = 15004,
    kVEDMessagingMessageCodeSecureSocket005 = 15005,
    kVEDMessagingMessageCodeSecureSocket006 = 15006,
    kVEDMessagingMessageCodeSecureSocket007 = 15007,
    kVEDMessagingMessageCodeSecureSocket008 = 15008,
    kVEDMessagingMessageCodeSecureSocket009 = 15009,
    kVEDMessagingMessageCodeSecureSocket010 = 15010,
    kVEDMessagingMessageCodeSecureSocket011 = 15011,
    kVEDMessagingMessageCodeSecureSocket012 = 15012,
    kVEDMessagingMessageCodeSecureSocket013 = 15013,
    kVEDMessagingMessageCodeSecureSocket014 = 15014,
    kVEDMessagingMessageCodeSecureSocket015 = 15015,
    kVEDMessagingMessageCodeSecureSocket016 = 15016,
};

class VEDMessagingLogger : public VEDCodedLogger {
public:
    static std::shared_ptr<VEDMessagingLogger> standardLogger() { return std::make_shared<VEDMessagingLogger>(); }

    VEDMessagingLogger() : VEDCodedLogger(kVEDMessagingLoggerService, kCodePrefix) {}

    static constexpr char kCodePrefix[] = "I-RAZ";

    // "I-RAZ" followed by the code in at least six digits.
    static std::string formatMessageCode(long messageCode) { return VEDFormatMessageCode(kCodePrefix, messageCode); }
};

// The one logger of the process, created on first use and never destroyed.
std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger();
