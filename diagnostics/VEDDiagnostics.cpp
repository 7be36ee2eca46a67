// VEDDiagnostics: the load-time registration, configuration reports and heartbeats.

#include "diagnostics/VEDDiagnostics.h"

#include <cmath>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "diagnostics/VEDDiagnosticsDateFileStorage.h"
#include "diagnostics/VEDDiagnosticsState.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

// ICoreConfiguration and ErrorInfo field indexes.
enum : int32_t {
    // The kReport values index the same message as ReportField in VEDDiagnosticsReport.cpp, so a
    // new value must not clash with either set. The kErrorInfo values index VEDPBErrorInfo and are
    // numbered separately.
    kReportConfigType = 1,
    kReportSDKVersion = 4,
    kReportSDKName = 10,
    kReportError = 11,
    kErrorInfoSet = 0,
    kErrorInfoCode = 1,
    kErrorInfoDomain = 2,
};
constexpr int32_t kLogEventPayload = 8;

// Encodes the report and moves the bytes into the event's payload field. When encoding gives
// nothing, the event is still returned, without a payload, and callers log it as it is.
std::shared_ptr<LDGPBLogEvent> logEventWithReport(const std::shared_ptr<VEDPBICoreConfiguration>& report) {
    auto event = LDGPBLogEvent::initWithMessageInfo(nullptr);
    if (auto bytes = report->protoBuffer()) NANOSetBytes(event, kLogEventPayload, foundation::Value(std::move(*bytes)));
    return event;
}

// Prefers the default app, then takes whichever app comes first in the registry's map. Null means
// that no app is configured, and ledgerLoggerWillSendLogs then skips the heartbeat.
std::shared_ptr<VAVIze> heartbeatApp() {
    if (VAVIze::isDefaultAppConfigured()) return VAVIze::defaultApp();
    auto apps = VAVIze::allApps();
    if (apps && !apps->empty()) return apps->begin()->second;
    return nullptr;
}

}  // namespace

std::shared_ptr<runtime::Class> VEDDiagnostics::runtimeClass() {
    static const foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls([] {
        auto made = std::make_shared<runtime::Class>("VEDDiagnostics");
        made->addProtocol(kVEDLedgerLoggerDelegateProtocol);
        // The class method forwards to the static C++ function, so a logger that knows its
        // delegate only as a runtime class still reaches the heartbeat code.
        made->addClassMethod<void(std::shared_ptr<VEDLedgerLogger>)>(
            kVEDLedgerLoggerWillSendLogsSelector,
            [](std::shared_ptr<VEDLedgerLogger> logger) { ledgerLoggerWillSendLogs(logger); });
        return made;
    }());
    return *cls;
}

// Registers the class before the observer, so it can already be looked up by name when the first
// notification arrives.
void VEDDiagnostics::load() {
    runtime::registerClass(runtimeClass());
    foundation::NotificationCenter::defaultCenter().addObserver(
        kVAVIzeDiagnosticsNotification, foundation::Value(),
        [](const foundation::Notification& notification) { logDiagnostics(notification); });
}

// ---- Configuration reports ----

void VEDDiagnostics::logDiagnostics(const foundation::Notification& notification) {
    auto logger = VEDLedgerLogger::sharedInstance();
    auto& state = diagnostics::diagnosticsState();
    {
        // The mutex stays held through the whole set-up. A second notification arriving at the
        // same time waits here and goes on only when the delegate and URL are in place.
        dispatch::MutexLock lock(state.mutex);
        if (!state.loggerConfigured) {
            state.loggerConfigured = true;
            logger->setDelegate(runtimeClass());
            logger->setServerURL(VEDLedgerDefaultServerURL());
        }
    }
    logDiagnostics(notification, logger);
}

// Builds the report from whatever the notification carries: a missing key leaves its field unset
// and does not stop the report. The logger is a parameter, so this overload neither touches the
// shared logger nor sets one up.
void VEDDiagnostics::logDiagnostics(const foundation::Notification& notification,
                                    const std::shared_ptr<VEDLedgerLogger>& logger) {
    auto report = VEDPBICoreConfiguration::initWithMessageInfo(nullptr);
    const foundation::Dictionary& userInfo = notification.userInfo;
    // The returned pointer refers into the notification's own dictionary and is valid only while
    // the notification lives. Null means that the key is absent.
    auto valueFor = [&](const char* key) -> const foundation::Value* {
        auto found = userInfo.find(key);
        return found == userInfo.end() ? nullptr : &found->second;
    };

    std::shared_ptr<VAVIze> app;
    if (const auto* value = valueFor(kVAVIzeDiagnosticsVAVIzeKey)) app = value->objectAs<VAVIze>();
    // Only an app that is present can stop the report here. Without one the report goes on and
    // merely lacks the values taken from the app's options.
    if (app && !app->isDataCollectionDefaultEnabled()) return;

    if (const auto* configType = valueFor(kVAVIzeDiagnosticsConfigurationTypeKey)) {
        const int32_t type = configType->intValue();
        // Other numbers are dropped, and the type field then stays unset.
        if (type == VEDConfigTypeCore || type == VEDConfigTypeSDK) NANOSetInt32(report, kReportConfigType, type);
    }
    if (const auto* name = valueFor(kVAVIzeDiagnosticsSDKNameKey)) {
        NANOSetInt32(report, kReportSDKName, mapFromServiceStringToTypeEnum(name->stringOr()));
    }
    // The value goes into a string field unchanged, so one of another kind is left out.
    if (const auto* version = valueFor(kVAVIzeDiagnosticsSDKVersionKey); version && version->isString()) {
        NANOSetString(report, kReportSDKVersion, *version);
    }
    if (const auto* errorValue = valueFor(kVAVIzeDiagnosticsErrorKey)) {
        if (auto error = errorValue->objectAs<foundation::Error>()) {
            auto errorInfo = VEDPBErrorInfo::initWithMessageInfo(nullptr);
            NANOSetBool(errorInfo, kErrorInfoSet, true);
            NANOSetInt32(errorInfo, kErrorInfoCode, int32_t(error->code));
            NANOSetString(errorInfo, kErrorInfoDomain, foundation::Value(error->domain));
            NANOSetMessage(report, kReportError, errorInfo);
        }
    }
    // This must come before sendLogsToLedger takes the class lock, because installString takes the
    // same lock, which is not recursive.
    populateLogProtoWithCommonInfo(report, app);
    populateLogProtoWithInstalledServices(report);
    populateLogProtoWithNumberOfLinkedFrameworks(report);
    populateLogProtoWithInfoPlistValues(report);
    sendLogsToLedger(report, logger, nullptr);
}

void VEDDiagnostics::sendLogsToLedger(const std::shared_ptr<VEDPBICoreConfiguration>& report,
                                      const std::shared_ptr<VEDLedgerLogger>& logger,
                                      std::function<void()> completion) {
    auto event = logEventWithReport(report);
    // One hold covers both calls, so no other report from this class slips in between the logging
    // and its flush. Neither call may run code on this thread that needs the class lock, such as
    // installString, or the thread would wait for itself.
    dispatch::MutexLock lock(classLock());
    logger->logEvent(event, kVEDDiagnosticsLogSource, kVEDDiagnosticsAccount);
    logger->flushWithCompletionHandler(std::move(completion));
}

// ---- Heartbeat ----

void VEDDiagnostics::ledgerLoggerWillSendLogs(const std::shared_ptr<VEDLedgerLogger>& logger) {
    auto app = heartbeatApp();
    if (!app) return;
    auto storage = heartbeatDateStorage();
    if (!storage) return;
    logHeartbeatIfNeededWithLogger(logger, app, storage);
}

// Stores the new moment first and logs afterwards. A failed write only gives a warning and the
// heartbeat is still logged, so an unwritable file does not silence heartbeats.
void VEDDiagnostics::logHeartbeatIfNeededWithLogger(const std::shared_ptr<VEDLedgerLogger>& logger,
                                                    const std::shared_ptr<VAVIze>& app,
                                                    const std::shared_ptr<VEDDiagnosticsDateFileStorage>& storage) {
    if (!app) return;
    const auto stored = storage->date();
    const foundation::Date now = foundation::Date::now();
    // The order of the arguments matters: a stored moment later than now, as after the clock was
    // set back, also counts as the same day and gives no heartbeat.
    if (stored && isDate(now, *stored)) return;
    foundation::Error error;
    if (!storage->setDate(now, &error)) {
        VEDLogWarning(kVEDLoggerCore, "I-COR100004", "Unable to persist internal state: %@", error);
    }
    logHeartbeatWithLogger(logger, app);
}

// Fills the report as for a notification but leaves out the linked-framework count. It doesn't
// flush, because it runs while the logger is about to send.
void VEDDiagnostics::logHeartbeatWithLogger(const std::shared_ptr<VEDLedgerLogger>& logger,
                                            const std::shared_ptr<VAVIze>& app) {
    auto report = VEDPBICoreConfiguration::initWithMessageInfo(nullptr);
    populateLogProtoWithCommonInfo(report, app);
    populateLogProtoWithInstalledServices(report);
    populateLogProtoWithInfoPlistValues(report);
    // The service table has no entry numbered 1, so a report built from a notification's SDK name
    // cannot carry this value.
    NANOSetInt32(report, kReportSDKName, 1);
    NANOSetInt32(report, kReportConfigType, 1);
    auto event = logEventWithReport(report);
    dispatch::MutexLock lock(classLock());
    logger->logEvent(event, kVEDDiagnosticsLogSource, kVEDDiagnosticsAccount);
}

// Tests the order first, then the distance, and asks the calendar last. For 23:50 and 00:10 the
// next night the difference is 1200 seconds, well under the limit of 172800, so the calendar
// decides and answers that the days differ.
bool VEDDiagnostics::isDate(foundation::Date date, foundation::Date other) {
    if (date < other) return true;
    // Two moments more than two days apart never share a calendar day; this also keeps
    // absurd stored values (huge, infinite, not a number) out of the calendar arithmetic.
    constexpr double kTwoDays = 2 * 86400.0;
    // The comparison is negated on purpose: a difference that is not a number fails every
    // comparison, so it ends here with false. Written as >= it would pass on to the calendar.
    if (!(std::fabs(date.timeIntervalSinceDate(other)) < kTwoDays)) return false;
    return foundation::TimeZone::local().isDateInSameDayAsDate(date, other);
}
