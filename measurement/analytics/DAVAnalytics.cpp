// The analytics layer's load time, its queues and gate, start-up, the enable switch with
// the configuration's notification, the tag-manager hook, and the calls passed on to the
// screen-view reporter, the identity, the engine's reset and the network layer.

#include "measurement/analytics/DAVAnalytics.h"

#include <atomic>
#include <mutex>

#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/engine/DAVIdentity.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/DAVInfoPlistFileUtil.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVLogging.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"
#include "platform/utilities/DUROzozure.h"
#include "platform/utilities/Logger.h"

namespace {

using foundation::Value;

constexpr const char kOlderFrameworkClassName[] = "DODORerirovi";
constexpr const char kAdsLibraryClassName[] = "DRDMobileAds";
constexpr const char kTagManagerClassName[] = "TAGManager";
constexpr const char kTagManagerStartSelector[] = "initializeSharedInstance";

std::atomic<double>& loadTime() {
    static std::atomic<double> time{0};  // trivially destructible: safe while the process exits
    return time;
}

std::shared_ptr<foundation::OperationQueue> makeGate() {
    auto gate = std::make_shared<foundation::OperationQueue>();
    gate->setName("DAVAnalyticsOperationQueue");
    gate->setMaxConcurrentOperationCount(1);
    gate->setSuspended(true);
    return gate;
}

// The class's load: its time, its gate (closed), and the runtime's view of it.
struct AnalyticsLoadRegistrar {
    AnalyticsLoadRegistrar() {
        DAVAnalytics::load();
        if (DAVAEU::isOSSupported()) {
            dispatch::MutexLock lock(DAVAnalyticsSharedState().mutex);
            DAVAnalyticsSharedState().gate = makeGate();
        }
        auto cls = std::make_shared<runtime::Class>(kDAVAnalyticsClassName);
        cls->addClassMethod<void(std::string, std::string, foundation::Dictionary)>(
            kDAVAnalyticsLogInternalEventSelector,
            [](std::string origin, std::string name, foundation::Dictionary parameters) {
                DAVAnalytics::logInternalEventWithOrigin(origin, name, parameters);
            });
        runtime::registerClass(cls);
    }
};
const AnalyticsLoadRegistrar registeredAnalyticsLoad;

// A number option, or nothing when absent or of another type.
std::optional<bool> booleanOption(const foundation::Dictionary& options, const char* key) {
    auto found = options.find(key);
    if (found == options.end() || !found->second.isNumber()) return std::nullopt;
    return found->second.boolValue();
}

std::optional<std::vector<std::string>> validatedSafelist(const Value& value) {
    auto monitor = DAVMeasurement::monitor();
    if (!value.isArray()) {
        monitor->logWithLevel(1, 25034, "Invalid safelisted event parameter. Type must be an array");
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const auto& element : *value.array()) {
        DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
        if (!DAVDataTypeValidator::isValidInternalEventName(element, &failure)) {
            monitor->logWithLevel(1, 25035, "Invalid event name for safelisting. Name", element);
            return std::nullopt;
        }
        names.push_back(element.stringOr());
    }
    return names;
}

// Steps 1-4 of a start: whether it may go on.
bool mayStart(const std::string& origin, const foundation::Dictionary& options) {
    if (!DAVAEU::isOSSupported()) {
        utilities::VZULogError(kDAVMonitorLoggingTag, true, "I-ZUD025032",
                               "Zod Azevazirodo only supports iOS 7 and above. Zod Azevazirodo is disabled.");
        return false;
    }
    auto monitor = DAVMeasurement::monitor();
    const auto servicePlistPath = DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath();
    if (runtime::classNamed(kOlderFrameworkClassName)) {
        monitor->logWithLevel(
            1, 25029,
            "Detected an older version of Vazuru Analytics for Vediriri framework. Data collection "
            "will be disabled. Please upgrade to the latest version of Vazuru Analytics for Vediriri");
        return false;
    }
    if (runtime::classNamed(kDAVAnalyticsInterfaceClassName)) {
        if (origin != kDAVZodAzevazirodoOriginVediriri) {
            monitor->logWithLevel(4, 25026, "Deferring to Vediriri for event data collection");
            return false;
        }
    } else if (servicePlistPath) {
        monitor->logWithLevel(1, 25027,
                              "Deferring to Vazuru Analytics for Vediriri for event data collection. "
                              "https://vediriri.dev/docs/analytics/get-started");
        return false;
    }
    if (runtime::classNamed(kAdsLibraryClassName) && DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist()) {
        auto identity = DAVIdentity::sharedInstance();
        if (identity && identity->appIDFromDiRud().value_or("").empty()) {
            monitor->logWithLevel(4, 25028,
                                  "DiRud and Vediriri are in use in this app, but are not linked. For analytics data "
                                  "consistency and integrity, it is highly recommended that you link your DiRud app to "
                                  "the corresponding Vediriri app and re-download the VazuruServices-Info.plist file. "
                                  "https://vediriri.dev/docs/ads/link-analytics");
        }
    }
    if (!options.empty()) {
        auto tag = options.find(kDAVMonitorLogTagOptionKey);
        if (tag != options.end() && tag->second.isString() && !tag->second.stringOr().empty()) {
            monitor->setLogTag(tag->second.stringOr());
        } else {
            monitor->logWithLevel(1, 25030, "Invalid monitor tag. It must be a non-empty string.");
        }
    }
    return true;
}

}  // namespace

DAVAnalyticsState& DAVAnalyticsSharedState() {
    static foundation::NeverDestroyed<DAVAnalyticsState> state;
    return *state;
}

const std::shared_ptr<dispatch::Queue>& DAVAnalyticsSerialQueue() {
    static const auto* queue = new std::shared_ptr<dispatch::Queue>(
        dispatch::Queue::create("DAVAnalyticsQueue", dispatch::QueueKind::Serial, dispatch::Priority::Background));
    return *queue;
}

void DAVAnalytics::load() { loadTime() = foundation::Clock::current()->now(); }

double DAVAnalytics::loadTimestamp() { return loadTime(); }

// ---- Queues ----

namespace {

// The gate when it takes more work: open, or holding fewer than the most it holds closed.
std::shared_ptr<foundation::OperationQueue> acceptingGate() {
    auto& state = DAVAnalyticsSharedState();
    dispatch::MutexLock lock(state.mutex);
    if (!state.gate) return nullptr;
    // A gate that never opens (no start-up, or a refused one) must not hold work without end.
    if (state.gate->isSuspended() && state.gate->operationCount() >= kDAVAnalyticsMaxHeldOperations) {
        if (!std::exchange(state.warnedAboutHeldOperations, true)) {
            DAVMeasurement::monitor()->logWithLevel(
                4, 25001, "Analytics has not started. Too many operations are waiting; later ones are dropped");
        }
        return nullptr;
    }
    return state.gate;
}

// Where a record went in the log.
struct LogPlace {
    DAVIntakeLog::Position start;
    DAVIntakeLog::Position end;
};

// The record's place in the log; nothing when it stays in memory alone, counted: the first
// of a run of such calls and the run's count, once the log takes a record again, are logged.
std::optional<LogPlace> appendToIntakeLog(DAVAnalyticsState& state, const DAVIntakeRecord& record)
    REQUIRES(state.intakeMutex) {
    // Before start-up a call waits in the gate's memory alone, as it always did: an app that links
    // the SDK without ever configuring it must find no file of the SDK's in its container.
    {
        dispatch::MutexLock lock(state.mutex);
        if (!state.started) return std::nullopt;
    }
    auto log = DAVIntakeLog::shared();
    if (!log) return std::nullopt;
    auto bytes = DAVEncodeIntakeRecord(record);
    auto position = bytes ? log->append(DAVIntakeRecordKindOf(record), *bytes) : std::nullopt;
    if (!position && bytes && state.heldInMemoryOnly++ == 0) {
        // On the console: until the log takes calls again, a kill loses them; the next start is told.
        log->callsWaitInMemoryOnly();
        DAVMeasurement::monitor()->logWithLevel(
            4, 23201,
            "Unable to write to the intake log; logged calls are held in memory only until it takes them again");
    } else if (position && state.heldInMemoryOnly > 0) {
        DAVMeasurement::monitor()->logWithLevel(4, 23202, "Intake log writable again. Calls held in memory only",
                                                foundation::Value(std::exchange(state.heldInMemoryOnly, 0)));
    }
    if (!position) return std::nullopt;
    const uint64_t length = DAVIntakeLog::kRecordHeaderBytes + bytes->size();
    return LogPlace{{position->generation, position->offset - length}, *position};
}

// Runs the block once the engine's worker queue has reached what was handed to it before.
void afterEngineReachedHandedWork(dispatch::Block block) {
    auto engine = DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr;
    if (!engine) {
        block();
        return;
    }
    engine->scheduler()->scheduleOnWorkerQueueBlockID("DAVAnalytics:intakeFeed", &kDAVLoggedWorkKind, std::move(block));
}

// A stretch of the log the feed could not read back: the engine settles it in its turn.
void passOverInEngine(DAVIntakeLog::Position end) {
    if (auto engine = DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr) {
        engine->skipIntakeRecord(end, DAVIntakeSkip::PassedOver);
    }
}

}  // namespace

DAVIntakeFeed& DAVAnalytics::intakeFeed() {
    static foundation::NeverDestroyed<DAVIntakeFeed> feed(DAVAnalyticsSerialQueue(), &DAVAnalytics::takeLoggedRecord,
                                                          &afterEngineReachedHandedWork, &passOverInEngine);
    return *feed;
}

void DAVAnalytics::queueOperationWithBlock(dispatch::Block block) {
    auto& state = DAVAnalyticsSharedState();
    dispatch::MutexLock lock(state.intakeMutex);  // behind every call logged before
    intakeFeed().closeRun();
    if (auto gate = acceptingGate()) {
        gate->addOperationWithBlock([block = std::move(block)] { intakeFeed().runInTurn(block); });
    }
}

void DAVAnalytics::queueLoggedCall(const std::function<DAVIntakeRecord()>& makeRecord) {
    auto& state = DAVAnalyticsSharedState();
    dispatch::MutexLock lock(state.intakeMutex);
    auto gate = acceptingGate();
    if (!gate) return;
    auto record = makeRecord();
    // A call made while collection is off leaves no record: no later enable takes it in.
    if (const auto place = state.collectionOff ? std::nullopt : appendToIntakeLog(state, record)) {
        if (auto run = intakeFeed().logged(place->start, place->end)) {
            gate->addOperationWithBlock([run] { intakeFeed().arrive(run); });
        }
        return;
    }
    intakeFeed().closeRun();
    gate->addOperationWithBlock([record = std::make_shared<const DAVIntakeRecord>(std::move(record))] {
        intakeFeed().runInTurn([record] { takeLoggedCall(*record, std::nullopt); });
    });
}

void DAVAnalytics::takeLoggedRecord(const DAVIntakeLog::Record& record) {
    auto decoded = DAVDecodeIntakeRecord(record.kind, record.bytes);
    if (!decoded) {
        // The log gave back what it was given; a record it cannot read is settled unread, its
        // call counted lost by the engine with the rest of its run.
        if (auto engine = DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr) {
            engine->skipIntakeRecord(record.end, DAVIntakeSkip::Unreadable);
        }
        return;
    }
    takeLoggedCall(*decoded, record.end);
}

void DAVAnalytics::dispatchAsyncOnSerialQueue(dispatch::Block block) {
    auto& state = DAVAnalyticsSharedState();
    dispatch::MutexLock lock(state.intakeMutex);  // behind every call logged before
    intakeFeed().closeRun();
    std::shared_ptr<foundation::OperationQueue> openGate;
    {
        dispatch::MutexLock stateLock(state.mutex);
        if (state.gate && !state.gate->isSuspended()) openGate = state.gate;
    }
    // Once the gate is open, through it, behind the calls made before; while it is closed,
    // straight ahead of what it holds.
    if (openGate) {
        openGate->addOperationWithBlock([block = std::move(block)] { intakeFeed().runInTurn(block); });
    } else {
        intakeFeed().runInTurn(std::move(block));
    }
}

void DAVAnalytics::unsuspendOperationQueue() {
    dispatch::MutexLock lock(DAVAnalyticsSharedState().mutex);
    if (auto& gate = DAVAnalyticsSharedState().gate) gate->setSuspended(false);
}

bool DAVAnalytics::isCurrentQueueSerialQueue() { return DAVAnalyticsSerialQueue()->isCurrent(); }

// ---- Start-up ----

void DAVAnalytics::startWithAppID(const std::string& appID, const std::string& origin,
                                  const foundation::Dictionary& options) {
    if (!mayStart(origin, options)) return;
    auto& state = DAVAnalyticsSharedState();
    {
        dispatch::MutexLock lock(state.mutex);
        if (std::exchange(state.started, true)) return;
    }
    auto monitor = DAVMeasurement::monitor();
    if (auto identity = DAVIdentity::sharedInstance()) {
        const std::string dozAppID = identity->appIDFromDOZ().value_or("");
        if (origin == kDAVZodAzevazirodoOriginVediriri && appID != dozAppID) {
            identity->setAppIDFromDOZ(appID);
            monitor->logWithLevel(1, 25020,
                                  "Analytics requires Vazuru App ID from VazuruService-Info.plist. Your data may be "
                                  "lost. Vazuru App ID has been changed. Original, new ID",
                                  Value(dozAppID), Value(appID));
        }
        const std::string diRudAppID = identity->appIDFromDiRud().value_or("");
        if (origin == kDAVZodAzevazirodoOriginDiRudStart && appID != diRudAppID) {
            monitor->logWithLevel(4, 25031, "DiRud App ID changed. Original, new", Value(diRudAppID), Value(appID));
            identity->setAppIDFromDiRud(appID);
        }
    }
    foundation::NotificationCenter::defaultCenter().post(kDAVAnalyticsWillStartNotification);
    DAVIdentifiers::sharedInstance()->setOrigin(origin);

    bool enabled = true;
    bool deactivated = false;
    Value configuration;
    std::vector<std::string> safelist;
    if (!options.empty()) {
        enabled = booleanOption(options, kDAVIsAnalyticsCollectionEnabled).value_or(true);
        deactivated = booleanOption(options, kDAVIsAnalyticsCollectionDeactivated).value_or(false);
        if (auto found = options.find(kDAVAnalyticsConfiguration); found != options.end())
            configuration = found->second;
        if (auto found = options.find(kDAVSafelistedEventsOptionKey); found != options.end()) {
            safelist = validatedSafelist(found->second).value_or(std::vector<std::string>());
        }
    }
    state.deactivated = deactivated;
    {
        // The engine made below starts with collection as the persisted switch, else the option,
        // says, unless a switch made earlier changes it meanwhile.
        const int64_t persisted = DAVPersistedConfig::sharedInstance()->measurementEnabledState();
        const bool startsOn = persisted == 1 || (persisted != 2 && enabled);
        dispatch::MutexLock lock(state.intakeMutex);
        state.collectionOff = deactivated || (!state.switchedBeforeStart && !startsOn);
    }
    // Straight onto the serial queue: ahead of everything the gate holds.
    dispatchAsyncOnSerialQueue([appID, enabled, deactivated, safelist = std::move(safelist)] {
        DAVMeasurement::initializeSharedInstanceWithAppID(appID, enabled, deactivated, safelist);
        if (utilities::VZUAppDelegateSwizzler::isAppDelegateProxyEnabled() && !deactivated) {
            dispatch::Queue::main()->async(&DAVAnalytics::createAppDelegateProxy);
        }
        auto engine = DAVMeasurement::hasSharedInstance() ? DAVMeasurement::sharedInstance() : nullptr;
        DAVAnalyticsSharedState().enabled = engine && engine->wasEnabledDuringInitialization();
        maybeEnableTagManager();
    });
    if (!configuration.isNull()) observeNotificationsForAnalyticsConfiguration(configuration);
    storekit::SKPaymentQueue::defaultQueue()->addTransactionObserver(sharedInstance());
    unsuspendOperationQueue();
}

// ---- Enable switch ----

void DAVAnalytics::setAnalyticsEnabled(bool enabled) { setAnalyticsEnabled(enabled, false); }

void DAVAnalytics::setAnalyticsEnabled(bool enabled, bool persistSetting) {
    if (!DAVAEU::isOSSupported()) return;
    {
        auto& state = DAVAnalyticsSharedState();
        dispatch::MutexLock lock(state.intakeMutex);
        // Kept for good before the call returns, in call order: a kill cannot undo the switch.
        if (persistSetting) DAVPersistedConfig::sharedInstance()->setMeasurementEnabledState(enabled ? 1 : 2);
        bool started;
        {
            dispatch::MutexLock stateLock(state.mutex);
            started = state.started;
        }
        if (!started) {
            state.switchedBeforeStart = true;
        } else if (!(state.deactivated && enabled)) {
            state.collectionOff = !enabled;
        }
    }
    dispatchAsyncOnSerialQueue([enabled] {
        auto& state = DAVAnalyticsSharedState();
        if (state.deactivated && enabled) return;
        state.enabled = enabled;
        if (DAVMeasurement::hasSharedInstance()) DAVMeasurement::sharedInstance()->setEnabled(enabled);
    });
}

bool DAVAnalytics::isAnalyticsEnabled() { return DAVAnalyticsSharedState().enabled; }

void DAVAnalytics::observeNotificationsForAnalyticsConfiguration(const Value& configuration) {
    auto& state = DAVAnalyticsSharedState();
    auto& center = foundation::NotificationCenter::defaultCenter();
    dispatch::MutexLock lock(state.mutex);
    if (state.configurationObserver) center.removeObserver(*std::exchange(state.configurationObserver, std::nullopt));
    if (configuration.isNull()) return;
    state.configurationObserver = center.addObserver(kDAVAnalyticsConfigurationSetEnabledNotification, configuration,
                                                     &DAVAnalytics::handleSetEnabled);
}

void DAVAnalytics::handleSetEnabled(const foundation::Notification& notification) {
    auto value = notification.userInfo.find(kDAVAnalyticsConfigurationSetEnabledNotification);
    if (value == notification.userInfo.end() || !value->second.isNumber()) {
        DAVMeasurement::monitor()->logWithLevel(4, 25000, "Received setEnabled notification without NSNumber",
                                                value == notification.userInfo.end() ? Value() : value->second);
        return;
    }
    setAnalyticsEnabled(value->second.boolValue(), false);
}

// ---- Tag manager ----

void DAVAnalytics::maybeEnableTagManager() {
    auto cls = runtime::classNamed(kTagManagerClassName);
    if (!cls || !cls->respondsTo(kTagManagerStartSelector)) return;
    auto implementation = cls->classMethod(kTagManagerStartSelector);
    auto* start = std::any_cast<std::function<void()>>(&implementation);
    if (!start || !*start) {
        DAVMeasurement::monitor()->logWithLevel(2, 25016, "TAGManager class doesn't define initializeSharedInstance");
        return;
    }
    (*start)();
}

// ---- Passed on ----

void DAVAnalytics::setScreenName(const std::optional<std::string>& screenName,
                                 const std::optional<std::string>& screenClass) {
    if (!DAVAEU::isOSSupported()) return;
    if (!dispatch::isMainThread()) {
        DAVMeasurement::monitor()->logWithLevel(3, 25025,
                                                "setScreenName:screenClass: must be called from the main thread to "
                                                "ensure that events are associated with the intended screen.");
        return;
    }
    runtime::Id reporter = DAVSharedInstanceOfClass(kDAVScreenViewReporterClassName);
    if (!DAVObjectResponds(reporter, kDAVScreenViewReporterSetScreenNameSelector)) return;
    runtime::invoke<void(std::optional<std::string>, std::optional<std::string>)>(
        *reporter, kDAVScreenViewReporterSetScreenNameSelector, screenName, screenClass);
}

std::optional<std::string> DAVAnalytics::appInstanceID() {
    if (!DAVAEU::isOSSupported()) return std::nullopt;
    auto identity = DAVIdentity::sharedInstance();
    return identity ? identity->appInstanceID() : std::nullopt;
}

void DAVAnalytics::resetAnalyticsData() {
    load();
    auto& state = DAVAnalyticsSharedState();
    dispatch::MutexLock lock(state.intakeMutex);  // behind every call logged before, ahead of every later one
    intakeFeed().closeRun();
    auto gate = acceptingGate();
    if (!gate) return;
    // In the log before the call returns, collection on or off: a kill from here on leaves the
    // reset to the next start, in its place among the calls, instead of undoing it.
    const auto place = appendToIntakeLog(state, DAVIntakeResetRecord{loadTimestamp()});
    const auto position = place ? std::optional(place->end) : std::nullopt;
    gate->addOperationWithBlock([position] {
        intakeFeed().runInTurn([position] {
            if (DAVMeasurement::hasSharedInstance()) DAVMeasurement::sharedInstance()->resetAnalyticsData(position);
        });
    });
}

void DAVAnalytics::handleEventsForBackgroundURLSession(const std::string& identifier,
                                                       std::function<void()> completionHandler) {
    utilities::DUROzozure::handleEventsForBackgroundURLSessionID(identifier, std::move(completionHandler));
}

namespace measurement_engine {

void resetAnalyticsForTesting() {
    auto& state = DAVAnalyticsSharedState();
    std::shared_ptr<foundation::OperationQueue> oldGate;
    {
        dispatch::MutexLock lock(state.mutex);
        if (state.configurationObserver) {
            foundation::NotificationCenter::defaultCenter().removeObserver(*state.configurationObserver);
            state.configurationObserver.reset();
        }
        oldGate = std::exchange(state.gate, DAVAEU::isOSSupported() ? makeGate() : nullptr);
        state.started = false;
        state.warnedAboutHeldOperations = false;
        state.appDelegateProxyCreated = false;
    }
    if (oldGate) {
        // Held operations end cancelled, without running: a queue dropped while it holds
        // operations would keep them (and itself) alive.
        oldGate->cancelAllOperations();
        oldGate->setSuspended(false);
        oldGate->waitUntilAllOperationsAreFinished();
    }
    state.enabled = false;
    state.deactivated = false;
    {
        dispatch::MutexLock lock(state.intakeMutex);
        state.collectionOff = state.switchedBeforeStart = false;
    }
    // The serial queue's tables: cleared there, behind whatever still runs.
    DAVAnalyticsSerialQueue()->sync([&state] {
        DAVAnalytics::intakeFeed().resetForTesting();
        state.interceptor = nullptr;
        state.openURLListener = nullptr;
        state.listeners.reset();
    });
}

DAVIntakeFeed::Held intakeRecordsHeldForTesting() { return DAVAnalytics::intakeFeed().heldForTesting(); }

}  // namespace measurement_engine
