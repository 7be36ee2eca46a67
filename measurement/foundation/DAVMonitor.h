#pragma once
// DAVMonitor: the one logging service of the measurement libraries, and the keeper of
// their health data (DAVMonitoringSampledData) and debug mode. Reached only through
// DAVMeasurementMonitor() (DAVMeasurementMonitor.h); tests make their own.
//
// A report (logWithLevel) carries a level, a message code and a message, and up to three
// context objects (any Value; a null one is shown as "(nil)"; errors and exceptions are
// object references to a foundation::Error or foundation::Exception).
//
//   level  description  logger level     silent  monitorable
//   0      ERROR        error            no      no
//   1      ERROR        error            no      yes
//   2      ERROR        error            yes     yes
//   3      WARNING      warning          no      no
//   4      WARNING      warning          no      yes
//   5      WARNING      warning          yes     yes
//   6      NOTICE       notice           no      no
//   7      DEBUG        debug, forced    no      no
//   other  (none)       warning          yes     yes
//
// - Console: a report is written when its logger level passes the utility logger and the
//   level is not silent, as "<message>: <contexts>" (encoded when encodeContexts is set),
//   with the code as "I-ZUD%06ld" and the current log tag ("<ZodAzevazirodo>" at first).
// - Health: a monitorable report goes into the health record with its raw message and its
//   privacy-encoded contexts (plus the monitor contexts of measurement errors among them),
//   on the reporting thread under the record's lock, in call order. The record is then
//   saved to the monitor suite by a save queued on "DAVMonitorQueue": at most one save
//   waits at a time, and it takes every report made before it runs, so a burst of reports
//   costs one save and no memory per report. A record that keeps changing is saved at most
//   once a second (on the installed clock's uptime): the first report after a quiet second
//   is saved at once, later ones when the second since the last save is over.
//   saveHealthRecordNow() writes a waiting save at once; taking the record saves it too.
// - The console write is queued, in call order, on the serial queue "DAVMonitorQueue"
//   (which targets the background global queue): a report never waits for the logger or
//   the disk. Writes gather while one block to write them waits on the queue, and while a
//   ConsoleHold lives: that block, or the last hold's end, writes them all in call order.
//   The last hold's end writes them on its own thread, in the queue's turn, when the queue
//   is idle and the thread is not the main thread (Queue::runHereWhenIdle: no thread is
//   woken for them); otherwise it queues the write. Creation, taking and clearing the
//   health data run synchronously on that queue, so they must not be called from it.
//
// Code blocks: a code's thousands name the component that reports it:
//    1 DAVAdExposureReporter          22 DAVLifetimeValueRecorder
//    2 DAVAlarm                       23 DAVMeasurement
//    4 DAVAppMetadata                 24 DAVMonitor
//    5 DAVASIdentifierManager         25 DAVAnalytics, ZOROzaredide
//    6 DAVAudience                    26 numeric parsing
//    7 audience filter evaluation     27 DAVPersistedConfig
//   10, 11 DAVConditionalUserPropertyController    28 DAVRawEventData
//   12 DAVDatabase                    29 DAVRemoteConfig
//   13 DAVDataTypeValidator, value checks          30 DAVScheduler
//   14 DAVEnvironmentInfo             31 DAVScreenViewReporter, screen parameters
//   16 DAVEvent                       32 DAVSearchAdReporter
//   17 DAVEventAggregates             33 DAVSessionReporter
//   18 event utilities (error parameters, child events, decomposition)
//   19 measurement file paths         34 DAVSqliteStore
//   20 DAVIdentity                    35 DAVValue
//   21 DAVInAppPurchaseTransactionReporter         36 view-controller screen class names
//   37 DAVIdentifiers                 38 window screen class names
//   40 in-app purchase event parameters            41 DAVUserDefaults (direct logger writes)
//   42 DAVSequenceTimestampsCache
//
// Debug mode: never on an app-store install (DAVAEU::isFAS): creation leaves it off
// without reading the flag or the arguments, and switching it on acts as switching it off.
// Otherwise, at creation, the launch arguments "-noDAVAnalyticsDebugEnabled",
// "-noZOROzaredideDebugEnabled" or "-VEDDebugDisabled" switch it off; else a true flag
// "/vazuru/measurement/debug_mode" in the standard measurement user defaults, or
// "-DAVAnalyticsDebugEnabled", "-ZOROzaredideDebugEnabled" or "-VEDDebugEnabled", switch
// it on; else nothing changes. On: level 7, the utility logger's (process-wide) level
// debug, the flag stored, 24000 "Debug mode is on". Off: level 6, logger level notice,
// the flag removed, 24001 "Debug mode is off".
//
// Thread-safe: reports, the properties and debug mode may be used from any thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/foundation/DAVLogging.h"
#include "measurement/foundation/DAVMonitoringSampledData.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"

inline constexpr const char kDAVMonitorEnableDebugModeApplicationArgument[] = "-DAVAnalyticsDebugEnabled";
inline constexpr const char kDAVAnalyticsMonitorEnableDebugModeApplicationArgument[] = "-ZOROzaredideDebugEnabled";
inline constexpr const char kDAVMonitorDisableDebugModeApplicationArgument[] = "-noDAVAnalyticsDebugEnabled";
inline constexpr const char kDAVAnalyticsMonitorDisableDebugModeApplicationArgument[] = "-noZOROzaredideDebugEnabled";
inline constexpr const char kDAVPersistedConfigDebugModeKey[] = "/vazuru/measurement/debug_mode";
inline constexpr const char kDAVMonitorLogTagOptionKey[] = "app_measurement_log_tag";
inline constexpr const char kDAVMonitorSuiteName[] = "com.vazuru.doz.measurement.monitor";
inline constexpr const char kDAVUserDefaultsHealthMonitorKey[] = "/vazuru/measurement/health_monitor";
inline constexpr const char kDAVUserDefaultsMonitorMigrationStateKey[] = "/vazuru/measurement/monitor_migration_state";
inline constexpr int32_t kDAVMonitorMigrationStateCopied = 1;
inline constexpr int32_t kDAVMonitorMigrationStateComplete = 2;

class DAVMonitor : public std::enable_shared_from_this<DAVMonitor> {
public:
    // Level 6, the console back end DAVASLLogger (initWithLibraryVersion:).
    static std::shared_ptr<DAVMonitor> create(int64_t libraryVersion);
    // Migrates and loads the health data, then decides debug mode (see above).
    static std::shared_ptr<DAVMonitor> create(int64_t logLevel, std::shared_ptr<DAVLogging> logger,
                                              int64_t libraryVersion);

    int64_t logLevel() const { return logLevel_; }
    void setLogLevel(int64_t logLevel) { logLevel_ = logLevel; }
    bool isDebugModeEnabled() const { return debugModeEnabled_; }
    void setDebugModeEnabled(bool debugModeEnabled);
    bool encodeContexts() const { return encodeContexts_; }
    void setEncodeContexts(bool encodeContexts) { encodeContexts_ = encodeContexts; }
    std::string logTag() const;
    void setLogTag(std::string logTag);
    int64_t libraryVersion() const { return libraryVersion_; }

    void logWithLevel(int64_t level, int64_t messageCode, std::string_view message);
    void logWithLevel(int64_t level, int64_t messageCode, std::string_view message, const foundation::Value& context);
    void logWithLevel(int64_t level, int64_t messageCode, std::string_view message, const foundation::Value& context1,
                      const foundation::Value& context2);
    void logWithLevel(int64_t level, int64_t messageCode, std::string_view message, const foundation::Value& context1,
                      const foundation::Value& context2, const foundation::Value& context3);
    // The path every report takes; returns without waiting for the console or the disk.
    void logWithLevelMessageCodeMessageContexts(int64_t level, int64_t messageCode, std::string_view message,
                                                const foundation::Array& contexts);

    // Test seam (ScopedOverride.h), cleared by measurement_foundation's reset: while one is
    // installed, every report, silent and unmonitored ones included, is also handed to it
    // (level, code, contexts) on the reporting thread, before the report is queued.
    using ReportObserver = std::function<void(int64_t level, int64_t messageCode, const foundation::Array& contexts)>;
    static foundation::TestSeam<ReportObserver>& reportObserverForTesting();

    bool isLoggableLevel(int64_t level) const;
    // Whether a report at the level goes anywhere (the console, the health record or a test's
    // observer): a caller may skip building contexts nobody takes.
    bool takesReportsAtLevel(int64_t level) const;
    // Queues one console write of the text.
    void logToConsole(int64_t messageCode, std::string text, int64_t level);
    // Returns once every console line reported before the call, held ones included, is written
    // and has left the process (VZULoggerFlush): a line that says a loss is out before any trace
    // of the loss goes, so a kill leaves the one or the other. Runs the writes on the monitor
    // queue, synchronously: not from it.
    void waitForConsole();
    // While one lives, the console writes of every thread gather and are written together
    // when the last one ends (above): a run of reports (the events stored under one commit)
    // costs one write of them all, by the ending thread itself when the queue is idle,
    // instead of one wake of the queue each. Holds nest. Any thread.
    class ConsoleHold {
    public:
        explicit ConsoleHold(std::shared_ptr<DAVMonitor> monitor);
        ~ConsoleHold();
        ConsoleHold(const ConsoleHold&) = delete;
        ConsoleHold& operator=(const ConsoleHold&) = delete;

    private:
        const std::shared_ptr<DAVMonitor> monitor_;
    };
    // Takes one monitorable report into the health record and queues its save unless one
    // is waiting already.
    void insertOrUpdateMonitoringDataWithMessage(std::string_view message, std::string encodedContext, int64_t level);
    // Runs a save of the health record that is still waiting, synchronously on the monitor
    // queue (so not from it); nothing when none waits. For the moments after which the
    // process may end without notice: the app leaving the foreground, or terminating.
    void saveHealthRecordNow();

    // The health record's sampling string once the record is older than `samplePeriod`
    // seconds (the record then starts over); "0:" when there is no record and the last
    // sampling (seconds since 1970, 0: never) is more than a period away from now; else
    // nothing.
    std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                         double lastSampledTimestamp);
    // Drops the health record here and in the stores, and the stored debug flag (the
    // current debug mode stays).
    void clearMonitoringData();

    static std::optional<std::string> logLevelDescriptionFromLogLevel(int64_t level);
    static bool isSilentLevel(int64_t level);
    static bool isMonitorableLevel(int64_t level);
    // Contexts encoded one by one (encodedStringWithContextObject), joined by ", " or ",".
    static std::string encodedStringWithContextArray(const foundation::Array& contexts, bool insertSpaces);
    static std::string stringWithLogMessage(std::string_view message, int64_t level, const foundation::Array& contexts,
                                            bool encodeContexts);
    // Null: ""; string: "-"; number: itself within ±99, else its decade ("100...999",
    // "-999...-100"); exception: its last measurement frame, else its name; error: its
    // domain; anything else: "?".
    static std::string encodedStringWithContextObject(const foundation::Value& context);
    // The first of the exception's call-stack lines after the first two whose symbol
    // contains "DAV" in any case; else the exception's name.
    static std::string lastDAVSymbolFromException(const foundation::Exception& exception);
    // "1<E|W|?>_<version>:<message>".
    static std::string monitoringDataKeyWithMessage(std::string_view message, int64_t level, int64_t libraryVersion);

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVMonitor(Passkey, int64_t logLevel, std::shared_ptr<DAVLogging> logger, int64_t libraryVersion);

private:
    void loadMonitoringDataFromUserDefaultsOnMonitorQueue();
    void saveMonitoringDataToUserDefaultsOnMonitorQueue();
    // The save queued by a report: nothing when another save took the report meanwhile.
    void saveWaitingMonitoringDataOnMonitorQueue();
    void migrateMonitorDataOnMonitorQueue();
    void synchronizeToDiskOnMonitorQueue();
    void writeConsoleLinesOnMonitorQueue();

    std::atomic<int64_t> logLevel_;
    const std::shared_ptr<DAVLogging> logger_;
    dispatch::Mutex healthMutex_;
    std::optional<DAVMonitoringSampledData> monitoringSampledData_ GUARDED_BY(healthMutex_);
    bool saveQueued_ GUARDED_BY(healthMutex_) = false;  // a save is queued on monitorQueue_ and has not begun
    std::optional<double> lastSaveUptime_ GUARDED_BY(healthMutex_);  // when the last save began
    struct ConsoleLine {
        int64_t messageCode;
        std::string text;
        int64_t level;
    };
    dispatch::Mutex consoleMutex_;
    std::vector<ConsoleLine> consoleLines_ GUARDED_BY(consoleMutex_);  // in call order, not yet written
    int consoleHolds_ GUARDED_BY(consoleMutex_) = 0;
    bool consoleWriteQueued_ GUARDED_BY(consoleMutex_) = false;  // a block to write them waits on the queue
    const std::shared_ptr<dispatch::Queue> monitorQueue_;
    const int64_t libraryVersion_;
    const std::shared_ptr<DAVUserDefaults> monitorUserDefaults_;
    std::atomic<bool> debugModeEnabled_{false};
    std::atomic<bool> encodeContexts_{false};
    mutable dispatch::Mutex logTagMutex_;
    std::string logTag_ GUARDED_BY(logTagMutex_);
};
