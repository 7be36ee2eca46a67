#pragma once
// The utility framework's logger: level filtering, line format and output for every
// log line of the SDK (the SDK's front end, VEDLogBasic, calls VZULogBasic).
//
// One line per entry:
//   "<UTC time> <version> <level word> [<service tag>][<message code>] <message>"
// e.g. "2026-01-02 03:04:05.678 6.5.0 debug [Vediriri/Core][I-COR000001] Configuring the default app."
// (the version is left out until one is registered). Lines go to standard error once
// VZULoggerEnableSTDERR was called, and to the installed LoggerCapture, if any.
//
// Levels: 3 error, 4 warning, 5 notice, 6 info, 7 debug; a line passes when its level
// is at most the current level (notice at start) or when it is forced. Debug mode
// (VZULoggerForceDebug) sets the level to debug and keeps it there: later
// VZUSetLoggerLevel calls are ignored until VZUResetLogger. All functions are
// thread-safe.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Format.h"

namespace utilities {

enum VZULoggerLevel : int {
    VZULoggerLevelError = 3,
    VZULoggerLevelWarning = 4,
    VZULoggerLevelNotice = 5,
    VZULoggerLevelInfo = 6,
    VZULoggerLevelDebug = 7,
    VZULoggerLevelMin = VZULoggerLevelError,
    VZULoggerLevelMax = VZULoggerLevelDebug,
};

void VZULoggerRegisterVersion(std::string_view version);
void VZULoggerInitializeASL();
void VZULoggerEnableSTDERR();
void VZULoggerForceDebug();
// Levels outside 3...7 are ignored.
void VZUSetLoggerLevel(int level);
bool VZUIsLoggableLevel(int level);
// Writes one line when the level passes or `forceLog` is set; formats only then.
void VZULogBasic(int level, std::string_view service, bool forceLog, std::string_view messageCode,
                 std::string_view format, std::initializer_list<foundation::FormatArg> args);
// Returns once every line written before the call has left the process (standard error flushed):
// a kill from then on keeps it. For a line that must be out before what it says comes to pass.
void VZULoggerFlush();
// Back to the state before start-up: no version, not initialised, no standard-error
// output, no debug mode, level notice. An installed capture stays installed.
void VZUResetLogger();

template <class... Args>
void VZULogError(std::string_view service, bool force, std::string_view code, std::string_view format,
                 const Args&... args) {
    VZULogBasic(VZULoggerLevelError, service, force, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VZULogWarning(std::string_view service, bool force, std::string_view code, std::string_view format,
                   const Args&... args) {
    VZULogBasic(VZULoggerLevelWarning, service, force, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VZULogNotice(std::string_view service, bool force, std::string_view code, std::string_view format,
                  const Args&... args) {
    VZULogBasic(VZULoggerLevelNotice, service, force, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VZULogInfo(std::string_view service, bool force, std::string_view code, std::string_view format,
                const Args&... args) {
    VZULogBasic(VZULoggerLevelInfo, service, force, code, format, {foundation::FormatArg(args)...});
}
template <class... Args>
void VZULogDebug(std::string_view service, bool force, std::string_view code, std::string_view format,
                 const Args&... args) {
    VZULogBasic(VZULoggerLevelDebug, service, force, code, format, {foundation::FormatArg(args)...});
}

// What the logger knows about its own state (for tests and diagnostics).
struct VZULoggerState {
    std::string version;
    bool initialized = false;
    bool stderrEnabled = false;
    bool debugMode = false;
    int level = VZULoggerLevelNotice;
};
VZULoggerState VZULoggerCurrentState();

struct LoggedEntry {
    int level = 0;
    std::string service;
    std::string messageCode;
    std::string message;
    bool forced = false;
    std::string line;  // the line as written
};

// While an instance lives, every line that the logger writes is also kept here.
// Instances nest: the newest one receives the lines until it ends.
class LoggerCapture {
public:
    LoggerCapture();
    ~LoggerCapture();
    LoggerCapture(const LoggerCapture&) = delete;
    LoggerCapture& operator=(const LoggerCapture&) = delete;

    std::vector<LoggedEntry> entries() const;
    // The entries with this message code, in order.
    std::vector<LoggedEntry> entriesWithCode(std::string_view messageCode) const;
    bool containsCode(std::string_view messageCode) const { return !entriesWithCode(messageCode).empty(); }
    void clear();

private:
    friend void record(const LoggedEntry&);
    LoggerCapture* previous_ = nullptr;
    std::vector<LoggedEntry> entries_;
};

}  // namespace utilities
