#pragma once
// A library's logger: every line goes to VEDLogBasic under the library's service tag,
// with the message code printed as the library's prefix and at least six digits
// ("I-IID" and 3000 give "I-IID003000"). Whether a line is written at its level is the
// core logger's decision. Stateless after construction, callable from any thread.
//
// The function name is the caller's, for readers of the code; it is not printed. Text from
// outside (peers, files, the app) only ever goes in as an argument, never as the format.

#include <initializer_list>
#include <string>
#include <string_view>

#include "Vediriri/Core/VEDLogger.h"
#include "platform/foundation/Format.h"

// `prefix` followed by `messageCode` in at least six digits.
std::string VEDFormatMessageCode(std::string_view prefix, long messageCode);

class VEDCodedLogger {
public:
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

protected:
    // Both texts must outlive the logger (string literals do).
    VEDCodedLogger(std::string_view service, std::string_view codePrefix) : service_(service), prefix_(codePrefix) {}

private:
    void log(int level, const char* func, long messageCode, std::string_view format,
             std::initializer_list<foundation::FormatArg> args) const;

    std::string_view service_;
    std::string_view prefix_;
};
