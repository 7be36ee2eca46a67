/*
 * Puts a repeatable start-up in front of the utility logger. Logging, setting the level and asking
 * about a level pass through VEDLoggerInitializeASL first, which configures the utility logger
 * from the launch arguments and the persisted flag. Start-up and reset take turns under the mutex
 * of the one FrontEnd, while its atomics are also read without that lock.
 */
#include "Vediriri/Core/VEDLogger.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/utilities/Logger.h"

namespace {

// The once-only start-up can be undone by VEDResetLogger, so it is a flag under a lock
// rather than a once_flag.
struct FrontEnd {
    dispatch::Mutex mutex;
    std::atomic<bool> initialized = false;
    std::shared_ptr<foundation::UserDefaults> userDefaults GUARDED_BY(mutex);
    std::atomic<bool> analyticsDebugMode = false;
};

FrontEnd& frontEnd() {
    static FrontEnd* instance = new FrontEnd;  // never destroyed: static destructors may log
    return *instance;
}

bool contains(const std::vector<std::string>& arguments, const char* argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

}  // namespace

void VEDLoggerInitializeASL() {
    auto& state = frontEnd();
    // The acquire load pairs with the release store at the end of start-up, so a thread that reads
    // true here also sees the finished configuration.
    if (state.initialized.load(std::memory_order_acquire)) return;
    dispatch::MutexLock lock(state.mutex);
    // Another thread may have completed start-up while this one waited for the mutex.
    if (state.initialized.load(std::memory_order_relaxed)) return;

    // Nothing from here to the end may log through VEDLogBasic: the flag is still false, so the
    // call would come back here and ask for the mutex already held.
    utilities::VZULoggerRegisterVersion(VEDVersionString);
    auto arguments = foundation::ProcessInfo::processInfo()->arguments();
    bool forceSTDERR = contains(arguments, kVEDLoggerForceSDTERRApplicationArgument);
    if (!state.userDefaults) state.userDefaults = foundation::UserDefaults::standardUserDefaults();
    bool persistedDebugMode = state.userDefaults->boolForKey(kVEDPersistedDebugModeKey);

    bool debugMode = false;
    // The disabling argument is tested first, so it wins when both are given.
    if (contains(arguments, kVEDDisableDebugModeApplicationArgument)) {
        state.userDefaults->removeObjectForKey(kVEDPersistedDebugModeKey);
    } else if (contains(arguments, kVEDEnableDebugModeApplicationArgument) || persistedDebugMode) {
        state.userDefaults->setBool(true, kVEDPersistedDebugModeKey);
        debugMode = true;
    }

    utilities::VZULoggerInitializeASL();
    if (forceSTDERR) utilities::VZULoggerEnableSTDERR();
    if (debugMode) utilities::VZULoggerForceDebug();
    // Set last, so that callers arriving during start-up wait at the mutex instead of using a
    // half-configured logger.
    state.initialized.store(true, std::memory_order_release);
}

void VEDLogBasic(int level, std::string_view service, std::string_view messageCode, std::string_view format,
                 std::initializer_list<foundation::FormatArg> args) {
    VEDLoggerInitializeASL();
    bool forceLog = frontEnd().analyticsDebugMode && service == kVEDLoggerAnalytics;
    utilities::VZULogBasic(level, service, forceLog, messageCode, format, args);
}

void VEDLoggerFlush() { utilities::VZULoggerFlush(); }

void VEDSetLoggerLevel(int level) {
    VEDLoggerInitializeASL();
    utilities::VZUSetLoggerLevel(level);
}

// Does not start the logger; the flag lives in FrontEnd, so it can be set before the first log
// line.
void VEDSetAnalyticsDebugMode(bool analyticsDebugMode) { frontEnd().analyticsDebugMode = analyticsDebugMode; }

bool VEDIsLoggableLevel(int level, bool analyticsComponent) {
    VEDLoggerInitializeASL();
    if (frontEnd().analyticsDebugMode && analyticsComponent) return true;
    return utilities::VZUIsLoggableLevel(level);
}

void VEDResetLogger() {
    auto& state = frontEnd();
    dispatch::MutexLock lock(state.mutex);
    state.initialized = false;
    if (state.userDefaults) state.userDefaults->removeObjectForKey(kVEDPersistedDebugModeKey);
    state.userDefaults = nullptr;
    utilities::VZUResetLogger();
}
