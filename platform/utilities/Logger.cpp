/*
 * Filters, formats and writes log lines from one process-wide state behind one mutex. VZULogBasic
 * checks the level and copies the version under the lock, builds the line without it, then locks
 * again to print the line and hand it to the installed LoggerCapture. The setters change the state
 * under the same mutex, which also guards the entries that captures hold. record does not lock: it
 * relies on its caller holding the mutex.
 */
#include "platform/utilities/Logger.h"
#include "platform/dispatch/Mutex.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/time/Clock.h"

namespace utilities {
namespace {

struct LoggerState {
    dispatch::Mutex mutex;
    VZULoggerState state GUARDED_BY(mutex);
    // Kept outside state, so that VZUResetLogger can replace state as a whole and leave the
    // capture installed.
    LoggerCapture* capture GUARDED_BY(mutex) = nullptr;
};

LoggerState& logger() {
    static LoggerState* instance = new LoggerState;  // never destroyed: static destructors may log
    return *instance;
}

const char* levelWord(int level) {
    switch (level) {
        case VZULoggerLevelError: return "error";
        case VZULoggerLevelWarning: return "warning";
        case VZULoggerLevelNotice: return "notice";
        case VZULoggerLevelInfo: return "info";
        case VZULoggerLevelDebug: return "debug";
        default: return "level?";
    }
}

std::string timestamp() {
    double now = foundation::Clock::current()->now();
    auto seconds = std::time_t(now);
    // The cast cuts off and does not round: a fraction of .9996 s gives 999, not a four-digit
    // 1000.
    int millis = int((now - double(seconds)) * 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
    return text;
}

// Lower numbers are more severe. At level 5 (notice), 3 to 5 pass and 6 does not; 2 fails the
// lower bound and is written only when forced.
bool passes(const VZULoggerState& state, int level) { return level >= VZULoggerLevelMin && level <= state.level; }

}  // namespace

void record(const LoggedEntry& entry) REQUIRES(logger().mutex) {
    if (auto* capture = logger().capture) capture->entries_.push_back(entry);
}

void VZULoggerRegisterVersion(std::string_view version) {
    dispatch::MutexLock lock(logger().mutex);
    logger().state.version = version;
}

void VZULoggerInitializeASL() {
    dispatch::MutexLock lock(logger().mutex);
    logger().state.initialized = true;
}

void VZULoggerEnableSTDERR() {
    dispatch::MutexLock lock(logger().mutex);
    logger().state.stderrEnabled = true;
}

void VZULoggerForceDebug() {
    dispatch::MutexLock lock(logger().mutex);
    logger().state.debugMode = true;
    logger().state.level = VZULoggerLevelDebug;
}

void VZUSetLoggerLevel(int level) {
    if (level < VZULoggerLevelMin || level > VZULoggerLevelMax) return;
    dispatch::MutexLock lock(logger().mutex);
    if (!logger().state.debugMode) logger().state.level = level;
}

bool VZUIsLoggableLevel(int level) {
    dispatch::MutexLock lock(logger().mutex);
    return passes(logger().state, level);
}

void VZULogBasic(int level, std::string_view service, bool forceLog, std::string_view messageCode,
                 std::string_view format, std::initializer_list<foundation::FormatArg> args) {
    std::string version;
    {
        dispatch::MutexLock lock(logger().mutex);
        if (!forceLog && !passes(logger().state, level)) return;
        // Copied, because another thread may register a different version once this lock is
        // released.
        version = logger().state.version;
    }
    // Formatting may describe objects that log themselves, so it runs unlocked.
    LoggedEntry entry{
        level, std::string(service), std::string(messageCode), foundation::stringWithFormat(format, args), forceLog,
        {}};
    entry.line = timestamp() + " " + (version.empty() ? "" : version + " ") + levelWord(level) + " " + entry.service +
                 "[" + entry.messageCode + "] " + entry.message;

    // The level is not checked again, so a level lowered in the meantime does not stop this line.
    // Printing and recording share one lock: standard error and the capture get concurrent lines
    // in the same order, which may differ from the order of their timestamps.
    dispatch::MutexLock lock(logger().mutex);
    if (logger().state.stderrEnabled) std::fprintf(stderr, "%s\n", entry.line.c_str());
    record(entry);
}

void VZULoggerFlush() {
    dispatch::MutexLock lock(logger().mutex);
    if (logger().state.stderrEnabled) std::fflush(stderr);
}

void VZUResetLogger() {
    dispatch::MutexLock lock(logger().mutex);
    logger().state = VZULoggerState{};
}

VZULoggerState VZULoggerCurrentState() {
    dispatch::MutexLock lock(logger().mutex);
    return logger().state;
}

LoggerCapture::LoggerCapture() {
    dispatch::MutexLock lock(logger().mutex);
    previous_ = logger().capture;
    logger().capture = this;
}

LoggerCapture::~LoggerCapture() {
    dispatch::MutexLock lock(logger().mutex);
    // Hands the lines back to the capture displaced at construction, or to none when previous_ is
    // null.
    if (logger().capture == this) logger().capture = previous_;
}

std::vector<LoggedEntry> LoggerCapture::entries() const {
    dispatch::MutexLock lock(logger().mutex);
    // The copy is made under the logger's lock, so the caller can walk it while other threads go
    // on logging.
    return entries_;
}

std::vector<LoggedEntry> LoggerCapture::entriesWithCode(std::string_view messageCode) const {
    dispatch::MutexLock lock(logger().mutex);
    std::vector<LoggedEntry> found;
    for (const auto& entry : entries_)
        if (entry.messageCode == messageCode) found.push_back(entry);
    return found;
}

void LoggerCapture::clear() {
    dispatch::MutexLock lock(logger().mutex);
    entries_.clear();
}

}  // namespace utilities
