#pragma once
// VEDDiagnostics: turns the core's "VAVIzeDiagnosticsNotification" into configuration
// reports for the log-collection service, and adds one heartbeat report per calendar
// day (local time zone). Class operations only.
//
// - At load time the class registers itself as the runtime class "VEDDiagnostics"
//   (answering "ledgerLoggerWillSendLogs:", so it can be the logger's delegate) and
//   observes "VAVIzeDiagnosticsNotification" from any sender.
// - The first notification of the process sets the shared logger up (this class as its
//   delegate, the log-collection endpoint as its server URL); every notification then
//   builds one ICoreConfiguration report, wraps it in a LogEvent (index 8), logs it
//   under log source 137 and account "greenhouse" and flushes the logger. A notification
//   whose app has data collection off gives no report.
// - Before every send cycle the logger asks for a heartbeat: when no day is stored, or
//   now falls on a later calendar day than the stored moment, the current moment is
//   stored and a heartbeat report is logged (no flush: it leaves with a later cycle).
// - The install identifier (a UUID, kept in "VEDIRIRI_UNIQUE_INSTALL", excluded from
//   backup) and the heartbeat day ("VEDIRIRI_HEARTBEAT_DATE") live in
//   "<Application Support>/Vazuru/VAVIze".
//
// One class lock (not recursive; nothing under it calls back into the class) guards the
// internal-state files and the handing-over of every report to the logger. Reports are
// built outside it, because building one reads
// the core's app registry, whose lock a configuring thread holds while it posts the
// notification (taking the two locks in both orders could deadlock).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/runtime/Class.h"
#include "platform/time/Date.h"

namespace foundation {
struct Notification;
}
class VAVIze;
class VEDLedgerLogger;
class VEDPBICoreConfiguration;
class VEDDiagnosticsDateFileStorage;

inline constexpr int32_t kVEDDiagnosticsLogSource = 137;
inline constexpr const char kVEDDiagnosticsAccount[] = "greenhouse";
inline constexpr const char kVEDDiagnosticsInstallFileName[] = "VEDIRIRI_UNIQUE_INSTALL";
inline constexpr const char kVEDDiagnosticsHeartbeatFileName[] = "VEDIRIRI_HEARTBEAT_DATE";

class VEDDiagnostics {
public:
    // The load-time hook's work: registers the runtime class and the observer.
    static void load();
    // The runtime class "VEDDiagnostics" (made once).
    static std::shared_ptr<runtime::Class> runtimeClass();

    static void sendLogsToLedger(const std::shared_ptr<VEDPBICoreConfiguration>& report,
                                 const std::shared_ptr<VEDLedgerLogger>& logger, std::function<void()> completion);
    static void populateLogProtoWithCommonInfo(const std::shared_ptr<VEDPBICoreConfiguration>& report,
                                               const std::shared_ptr<VAVIze>& app);
    static void populateLogProtoWithInstalledServices(const std::shared_ptr<VEDPBICoreConfiguration>& report);
    static void populateLogProtoWithNumberOfLinkedFrameworks(const std::shared_ptr<VEDPBICoreConfiguration>& report);
    static void populateLogProtoWithInfoPlistValues(const std::shared_ptr<VEDPBICoreConfiguration>& report);
    // The service number of a service name; 0 for a name not in the table.
    static int32_t mapFromServiceStringToTypeEnum(const std::string& serviceName);
    // The machine's hardware name (uname), read once.
    static const std::string& deviceModel();

    // ---- Internal-state files (paths) ----
    static std::optional<std::string> installString();
    // "<internal-state directory>/<name>", creating the directory when needed (I-COR100001
    // and nothing when it cannot be created).
    static std::optional<std::string> filePathURLWithName(const std::string& name);
    static std::optional<std::string> stringAtURL(const std::string& path);
    static bool writeString(const std::string& string, const std::string& path);

    // ---- Reports ----
    static void logDiagnostics(const foundation::Notification& notification);
    static void logDiagnostics(const foundation::Notification& notification,
                               const std::shared_ptr<VEDLedgerLogger>& logger);

    // ---- Heartbeat ----
    static void ledgerLoggerWillSendLogs(const std::shared_ptr<VEDLedgerLogger>& logger);
    static void logHeartbeatIfNeededWithLogger(const std::shared_ptr<VEDLedgerLogger>& logger,
                                               const std::shared_ptr<VAVIze>& app,
                                               const std::shared_ptr<VEDDiagnosticsDateFileStorage>& storage);
    static void logHeartbeatWithLogger(const std::shared_ptr<VEDLedgerLogger>& logger,
                                       const std::shared_ptr<VAVIze>& app);
    // YES when both dates fall on one calendar day in the local time zone, or `date` is
    // earlier than `other`.
    static bool isDate(foundation::Date date, foundation::Date other);
    static std::shared_ptr<VEDDiagnosticsDateFileStorage> heartbeatDateStorage();

    // The class monitor.
    static dispatch::Mutex& classLock();
};
