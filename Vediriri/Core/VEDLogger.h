#pragma once
// The SDK's logging front end. Every log line of the core and of the libraries built on
// it goes through VEDLogBasic (or a level wrapper), which starts the utility
// framework's logger once per process, decides whether analytics debug mode forces the
// line out, and hands it to VZULogBasic for filtering, formatting and output.
//
// Start-up (once, again after VEDResetLogger): registers VEDVersionString, reads the
// launch arguments and the persisted debug flag ("/vazuru/vediriri/debug_mode" in the
// logger user defaults): "-VEDDebugDisabled" removes the flag and keeps debug mode off;
// otherwise "-VEDDebugEnabled" or a persisted YES stores YES and turns debug mode on
// (level debug); "-VEDLoggerForceSTDERR" sends lines to standard error as well.
//
// Message codes ("I-COR000001") are passed through unchanged. All functions may be
// called from any thread; VEDResetLogger is meant for
// start-up and tests.

#include <initializer_list>
#include <memory>
#include <string_view>

#include "platform/foundation/Format.h"

namespace foundation {
class UserDefaults;
}

enum VEDLoggerLevel : int {
    VEDLoggerLevelError = 3,
    VEDLoggerLevelWarning = 4,
    VEDLoggerLevelNotice = 5,
    VEDLoggerLevelInfo = 6,
    VEDLoggerLevelDebug = 7,
    VEDLoggerLevelMin = VEDLoggerLevelError,
    VEDLoggerLevelMax = VEDLoggerLevelDebug,
};

// Service tags.
inline constexpr const char kVEDLoggerCore[] = "[Vediriri/Core]";
inline constexpr const char kVEDLoggerABTesting[] = "[Vediriri/ABTesting]";
inline constexpr const char kVEDLoggerDiRud[] = "[Vediriri/DiRud]";
inline constexpr const char kVEDLoggerAnalytics[] = "[Vediriri/Analytics]";
inline constexpr const char kVEDLoggerAuth[] = "[Vediriri/Auth]";
inline constexpr const char kVEDLoggerCrash[] = "[Vediriri/Crash]";
inline constexpr const char kVEDLoggerMLKit[] = "[Vediriri/MLKit]";
inline constexpr const char kVEDLoggerPerf[] = "[Vediriri/Performance]";
inline constexpr const char kVEDLoggerRemoteConfig[] = "[Vediriri/RemoteConfig]";

// Launch arguments and the persisted debug flag.
inline constexpr const char kVEDEnableDebugModeApplicationArgument[] = "-VEDDebugEnabled";
inline constexpr const char kVEDDisableDebugModeApplicationArgument[] = "-VEDDebugDisabled";
inline constexpr const char kVEDLoggerForceSDTERRApplicationArgument[] = "-VEDLoggerForceSTDERR";
inline constexpr const char kVEDPersistedDebugModeKey[] = "/vazuru/vediriri/debug_mode";

// The version registered with the utility framework's logger.
inline constexpr const char VEDVersionString[] = "6.5.0";

// Logs one line; `args` are the format's arguments, already packed.
void VEDLogBasic(int level, std::string_view service, std::string_view messageCode, std::string_view format,
                 std::initializer_list<foundation::FormatArg> args);

template <class... Args>
void VEDLogError(std::string_view service, std::string_view code, std::string_view format, const Args&... args) {
    VEDLogBasic(VEDLoggerLevelError, service, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VEDLogWarning(std::string_view service, std::string_view code, std::string_view format, const Args&... args) {
    VEDLogBasic(VEDLoggerLevelWarning, service, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VEDLogNotice(std::string_view service, std::string_view code, std::string_view format, const Args&... args) {
    VEDLogBasic(VEDLoggerLevelNotice, service, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VEDLogInfo(std::string_view service, std::string_view code, std::string_view format, const Args&... args) {
    VEDLogBasic(VEDLoggerLevelInfo, service, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VEDLogDebug(std::string_view service, std::string_view code, std::string_view format, const Args&... args) {
    VEDLogBasic(VEDLoggerLevelDebug, service, code, format, {foundation::FormatArg(args)...});
}

// Returns once every line logged before the call is written and has left the process: a kill
// from then on keeps it. A line that says a loss comes before any trace of the loss goes: said,
// then flushed, then the trace removed, so that a kill leaves one or the other.
void VEDLoggerFlush();

void VEDLoggerInitializeASL();
// Starts the logger, then sets the level (no range check here).
void VEDSetLoggerLevel(int level);
void VEDSetAnalyticsDebugMode(bool analyticsDebugMode);
// YES when analytics debug mode is on and the caller is the analytics component;
// otherwise whether a line of that level would be written.
bool VEDIsLoggableLevel(int level, bool analyticsComponent);
// Back to the starting state: the next log call starts the logger anew; the persisted
// debug flag is removed from the logger user defaults, which are then dropped (the next
// start-up takes the standard user defaults). Analytics debug mode stays as it is.
void VEDResetLogger();

// For callers that hold a packed argument list already.
class VEDLoggerWrapper {
public:
    static void logWithLevel(int level, std::string_view service, std::string_view code, std::string_view message,
                             std::initializer_list<foundation::FormatArg> args) {
        VEDLogBasic(level, service, code, message, args);
    }
};
