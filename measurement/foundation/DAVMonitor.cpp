/*
 * Takes reports from any thread and sends each to the console, the health record, both or neither,
 * depending on its level. Console lines collect in a list under consoleMutex_ and are written on
 * the serial monitor queue, so the reporting thread does not wait for the logger. One flag records
 * that a write is pending and a counter records the live holds; together they let many lines share
 * one write without leaving any behind. Creation loads the health data first and then settles
 * debug mode.
 */
#include "measurement/foundation/DAVMonitor.h"

#include <algorithm>
#include <utility>

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVASLLogger.h"
#include "measurement/foundation/DAVError.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/utilities/Logger.h"

namespace {

constexpr int64_t kDefaultLogLevel = 6;
constexpr int64_t kDebugLogLevel = 7;

// Constant initialization makes this usable by a report that arrives while other static objects
// are still being constructed.
constinit foundation::TestSeam<DAVMonitor::ReportObserver> reportObserverSeam;

// Arguments must match in full and in case: "-VEDDebugDisabled=1" does not count as
// "-VEDDebugDisabled".
bool hasAnyArgument(const std::vector<std::string>& arguments, std::initializer_list<std::string_view> wanted) {
    return std::any_of(arguments.begin(), arguments.end(), [&](const std::string& argument) {
        return std::find(wanted.begin(), wanted.end(), argument) != wanted.end();
    });
}

}  // namespace

std::shared_ptr<DAVMonitor> DAVMonitor::create(int64_t libraryVersion) {
    return create(kDefaultLogLevel, std::make_shared<DAVASLLogger>(), libraryVersion);
}

std::shared_ptr<DAVMonitor> DAVMonitor::create(int64_t logLevel, std::shared_ptr<DAVLogging> logger,
                                               int64_t libraryVersion) {
    auto monitor = std::make_shared<DAVMonitor>(Passkey(), logLevel, std::move(logger), libraryVersion);
    // These steps follow make_shared because shared_from_this, which console reports rely on, does
    // not work inside the constructor. Running them synchronously means the caller gets a monitor
    // whose health data has been loaded.
    monitor->monitorQueue_->sync([&monitor] {
        monitor->migrateMonitorDataOnMonitorQueue();
        monitor->loadMonitoringDataFromUserDefaultsOnMonitorQueue();
    });
    // An app-store install never enters debug mode, and its stored flag is not even read.
    if (DAVAEU::isFAS()) return monitor;
    const auto arguments = foundation::ProcessInfo::processInfo()->arguments();
    // A disabling argument is tested first, so it beats both the stored flag and an enabling
    // argument. The choice outlasts the launch, since setDebugModeEnabled stores or removes the
    // flag: one start with "-VEDDebugEnabled" keeps debug mode on in later starts without
    // arguments, until it is switched off.
    if (hasAnyArgument(arguments, {kDAVMonitorDisableDebugModeApplicationArgument,
                                   kDAVAnalyticsMonitorDisableDebugModeApplicationArgument, "-VEDDebugDisabled"})) {
        monitor->setDebugModeEnabled(false);
    } else if (auto flag = DAVUserDefaults::standardUserDefaults()->objectForKey(kDAVPersistedConfigDebugModeKey);
               flag && flag->boolValue()) {
        monitor->setDebugModeEnabled(true);
    } else if (hasAnyArgument(arguments,
                              {kDAVMonitorEnableDebugModeApplicationArgument,
                               kDAVAnalyticsMonitorEnableDebugModeApplicationArgument, "-VEDDebugEnabled"})) {
        monitor->setDebugModeEnabled(true);
    }
    return monitor;
}

DAVMonitor::DAVMonitor(Passkey, int64_t logLevel, std::shared_ptr<DAVLogging> logger, int64_t libraryVersion)
    : logLevel_(logLevel), logger_(std::move(logger)),
      monitorQueue_(dispatch::Queue::create("DAVMonitorQueue", dispatch::QueueKind::Serial,
                                            dispatch::globalQueue(dispatch::Priority::Background))),
      libraryVersion_(libraryVersion), monitorUserDefaults_(DAVUserDefaults::create(kDAVMonitorSuiteName)),
      logTag_(kDAVMonitorLoggingTag) {}

std::string DAVMonitor::logTag() const {
    // Returns a copy made under the lock; a reference would let the caller read the string while
    // setLogTag replaces it.
    dispatch::MutexLock lock(logTagMutex_);
    return logTag_;
}

void DAVMonitor::setLogTag(std::string logTag) {
    dispatch::MutexLock lock(logTagMutex_);
    logTag_ = std::move(logTag);
}

void DAVMonitor::setDebugModeEnabled(bool debugModeEnabled) {
    debugModeEnabled = debugModeEnabled && !DAVAEU::isFAS();
    auto standard = DAVUserDefaults::standardUserDefaults();
    if (debugModeEnabled) {
        // Both levels are raised before the message below is logged, so it is judged by the debug
        // threshold.
        logLevel_ = kDebugLogLevel;
        utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelDebug);
        standard->setObject(foundation::Value(true), kDAVPersistedConfigDebugModeKey);
        logWithLevel(7, 24000, "Debug mode is on");
    } else {
        logLevel_ = kDefaultLogLevel;
        utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelNotice);
        standard->removeObjectForKey(kDAVPersistedConfigDebugModeKey);
        logWithLevel(7, 24001, "Debug mode is off");
    }
    debugModeEnabled_ = debugModeEnabled;
}

void DAVMonitor::logWithLevel(int64_t level, int64_t messageCode, std::string_view message) {
    logWithLevelMessageCodeMessageContexts(level, messageCode, message, {});
}

void DAVMonitor::logWithLevel(int64_t level, int64_t messageCode, std::string_view message,
                              const foundation::Value& context) {
    logWithLevelMessageCodeMessageContexts(level, messageCode, message, {context});
}

void DAVMonitor::logWithLevel(int64_t level, int64_t messageCode, std::string_view message,
                              const foundation::Value& context1, const foundation::Value& context2) {
    logWithLevelMessageCodeMessageContexts(level, messageCode, message, {context1, context2});
}

void DAVMonitor::logWithLevel(int64_t level, int64_t messageCode, std::string_view message,
                              const foundation::Value& context1, const foundation::Value& context2,
                              const foundation::Value& context3) {
    logWithLevelMessageCodeMessageContexts(level, messageCode, message, {context1, context2, context3});
}

void DAVMonitor::logWithLevelMessageCodeMessageContexts(int64_t level, int64_t messageCode, std::string_view message,
                                                        const foundation::Array& contexts) {
    // The observer comes before the level test, so it also sees reports that are dropped just
    // below.
    if (auto observer = reportObserverSeam.value()) (*observer)(level, messageCode, contexts);
    const bool loggable = isLoggableLevel(level);
    const bool monitorable = isMonitorableLevel(level);
    // Leaves before any context is turned into text, which keeps dropped reports cheap.
    if (!loggable && !monitorable) return;
    if (loggable) logToConsole(messageCode, stringWithLogMessage(message, level, contexts, encodeContexts_), level);
    if (monitorable) {
        // The health record gets encoded contexts even when encodeContexts_ is off; that setting
        // affects only the console text. If the contexts encode to "-" and the extra text is "x",
        // the record receives "-,x".
        std::string encoded = encodedStringWithContextArray(contexts, false);
        std::string extra = DAVMonitorContextString(contexts);
        if (!extra.empty()) encoded += "," + extra;
        insertOrUpdateMonitoringDataWithMessage(message, std::move(encoded), level);
    }
}

foundation::TestSeam<DAVMonitor::ReportObserver>& DAVMonitor::reportObserverForTesting() { return reportObserverSeam; }

bool DAVMonitor::takesReportsAtLevel(int64_t level) const {
    // Must name every taker the reporting method serves. A new one left out here would miss
    // reports from callers that ask first.
    return isLoggableLevel(level) || isMonitorableLevel(level) || reportObserverSeam.value();
}

bool DAVMonitor::isLoggableLevel(int64_t level) const {
    // The utility logger's process-wide threshold decides here, not logLevel_. A silent level is
    // refused even when the logger would accept it.
    return utilities::VZUIsLoggableLevel(int(DAVASLLogger::VZULoggerLevelFromLogLevel(level))) && !isSilentLevel(level);
}

void DAVMonitor::logToConsole(int64_t messageCode, std::string text, int64_t level) {
    {
        dispatch::MutexLock lock(consoleMutex_);
        consoleLines_.push_back({messageCode, std::move(text), level});
        // A block already waiting takes this line too; a hold queues one when it ends.
        if (consoleHolds_ > 0 || std::exchange(consoleWriteQueued_, true)) return;
    }
    // Queued after the lock is released; the captured pointer keeps the monitor alive until the
    // block has run.
    monitorQueue_->async([self = shared_from_this()] { self->writeConsoleLinesOnMonitorQueue(); });
}

void DAVMonitor::waitForConsole() {
    // Writes directly, whatever the holds or the flag say. A block queued earlier but not yet run
    // may later find the list empty, which is harmless.
    monitorQueue_->sync([this] { writeConsoleLinesOnMonitorQueue(); });
    utilities::VZULoggerFlush();
}

void DAVMonitor::writeConsoleLinesOnMonitorQueue() {
    monitorQueue_->assertCurrent();
    std::vector<ConsoleLine> lines;
    {
        // Taking the lines and clearing the flag happen under one lock, so a line added afterwards
        // sees false and queues a new block. Clearing it only after the writing could strand that
        // line.
        dispatch::MutexLock lock(consoleMutex_);
        lines.swap(consoleLines_);
        consoleWriteQueued_ = false;
    }
    // The logger runs without the lock, so other threads can go on adding lines. The tag is read
    // at this point, so a changed tag also applies to lines reported before the change.
    for (const auto& line : lines) logger_->logMessage(line.text, logTag(), line.messageCode, line.level);
}

DAVMonitor::ConsoleHold::ConsoleHold(std::shared_ptr<DAVMonitor> monitor) : monitor_(std::move(monitor)) {
    // Uses the member because the parameter has been moved from. The monitor must not be null.
    dispatch::MutexLock lock(monitor_->consoleMutex_);
    ++monitor_->consoleHolds_;
}

DAVMonitor::ConsoleHold::~ConsoleHold() {
    {
        dispatch::MutexLock lock(monitor_->consoleMutex_);
        // The count drops first in every case: with two nested holds, the inner end goes from 2 to
        // 1 and returns, the outer reaches 0 and goes on. The flag is set last, once there are
        // lines to write; setting it with an empty list would make later lines wait for a block
        // that does not exist.
        if (--monitor_->consoleHolds_ > 0 || monitor_->consoleLines_.empty() ||
            std::exchange(monitor_->consoleWriteQueued_, true)) {
            return;
        }
    }
    // The thread that ends a run of held lines (the engine's worker) writes them itself when
    // the monitor queue is idle, in the queue's turn, rather than wake another thread for them.
    auto write = [monitor = monitor_] { monitor->writeConsoleLinesOnMonitorQueue(); };
    // The lock is already released, as the write takes it again. The function is passed without a
    // move at first, so it is still intact for async if the queue is busy.
    if (!monitor_->monitorQueue_->runHereWhenIdle(write)) monitor_->monitorQueue_->async(std::move(write));
}
