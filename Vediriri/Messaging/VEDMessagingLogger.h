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

#include "Vediriri/Core/VEDLogger.h"
#include "platform/foundation/Format.h"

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

class VEDMessagingLogger {
public:
    static std::shared_ptr<VEDMessagingLogger> standardLogger();

    // "I-RAZ" followed by the code in at least six digits: 5012 → "I-RAZ005012".
    static std::string formatMessageCode(long messageCode);

    template <class... Args>
    void logFuncDebug(const char* func, long messageCode, std::string_view format, const Args&... args) const {
        log(VEDLoggerLevelDebug, func, messageCode, format, {foundation::FormatArg(args)...});
    }
    template <class... Args>
    void logFuncInfo(const char* func, long messageCode, std::string_view format, const Args&... args) const {
        log(VEDLoggerLevelInfo, func, messageCode, format, {foundation::FormatArg(args)...});
    }
    template <class... Args>
    void logFuncNotice(const char* func, long messageCode, std::string_view format, const Args&... args) const {
        log(VEDLoggerLevelNotice, func, messageCode, format, {foundation::FormatArg(args)...});
    }
    template <class... Args>
    void logFuncWarning(const char* func, long messageCode, std::string_view format, const Args&... args) const {
        log(VEDLoggerLevelWarning, func, messageCode, format, {foundation::FormatArg(args)...});
    }
    template <class... Args>
    void logFuncError(const char* func, long messageCode, std::string_view format, const Args&... args) const {
        log(VEDLoggerLevelError, func, messageCode, format, {foundation::FormatArg(args)...});
    }

private:
    void log(int level, const char* func, long messageCode, std::string_view format,
             std::initializer_list<foundation::FormatArg> args) const;
};

// The one logger of the process, created on first use and never destroyed.
std::shared_ptr<VEDMessagingLogger> VEDMessagingSharedLogger();
