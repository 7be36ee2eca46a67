// The engine's class side, its creation and its enable switch.

#include "measurement/engine/DAVMeasurement.h"

#include <mutex>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVLogging.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "platform/utilities/Logger.h"

namespace {

using foundation::Value;

// The flag and the pointer are separate because they can differ: a set flag with a null pointer
// means creation was tried and gave no engine. Both change under the one mutex, so no reader sees
// the flag set while the engine is still being made.
struct EngineClassState {
    dispatch::Mutex initializationMutex;
    bool didCallInitializeSharedInstance GUARDED_BY(initializationMutex) = false;
    std::shared_ptr<DAVMeasurement> sharedInstance GUARDED_BY(initializationMutex);
};

// Never destroyed: the engine and its settings are asked on any thread while the process exits.
EngineClassState& engineClass() {
    // A function-local static is built at its first use, so it is ready even for a caller that
    // runs during another file's static initialization.
    static foundation::NeverDestroyed<EngineClassState> state;
    return *state;
}

// The runtime's view of the engine, and the launch observer, registered at load.
struct MeasurementClassRegistrar {
    // Registers the class under its name with closures for its selectors, so code that knows only
    // the names can reach the engine. The closures call the static methods when they are invoked,
    // not now, so registration itself creates no engine.
    MeasurementClassRegistrar() {
        auto cls = runtime::Class::make<DAVMeasurement>(kDAVMeasurementClassName);
        cls->addClassMethod<bool()>(kDAVMeasurementHasSharedInstanceSelector,
                                    [] { return DAVMeasurement::hasSharedInstance(); });
        cls->addClassMethod<runtime::Id()>(kDAVSharedInstanceSelector,
                                           []() -> runtime::Id { return DAVMeasurement::sharedInstance(); });
        cls->addInstanceMethod<DAVMeasurement, runtime::Id()>(
            kDAVMeasurementIdentitySelector, [](DAVMeasurement& self) -> runtime::Id { return self.identity(); });
        runtime::registerClass(cls);
        // Where the OS is not supported the class is still registered but launch is not observed;
        // sharedInstance answers null there too.
        if (DAVAEU::isOSSupported()) {
            foundation::NotificationCenter::defaultCenter().addObserver(
                uikit::UIApplicationDidFinishLaunchingNotification, Value(),
                &DAVMeasurement::handleAppDidFinishLaunching);
        }
    }
};
// Constructing this object is the registration; nothing refers to it afterwards.
const MeasurementClassRegistrar registeredMeasurementClass;

}  // namespace

// ---- Class side ----

void DAVMeasurement::initializeSharedInstanceWithAppID(const std::string& appID, bool isAnalyticsCollectionEnabled,
                                                       bool isAnalyticsCollectionDeactivated,
                                                       std::vector<std::string> safelistedEvents) {
    auto& state = engineClass();
    dispatch::MutexLock lock(state.initializationMutex);
    // The first call wins: a later one returns here with its app ID, switches and safelist
    // ignored, even if they differ from the first call's.
    if (state.didCallInitializeSharedInstance) return;
    state.didCallInitializeSharedInstance = true;
    // An empty app ID gives no engine (23170), and no later call makes one.
    (void)monitor();
    // The mutex is held through the whole creation, so a thread that asks for the instance
    // meanwhile waits and then gets the finished engine. The start of measurement is only
    // scheduled in here, not awaited.
    state.sharedInstance = initWithAppID(appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                         std::move(safelistedEvents));
}

// Answers false after a creation that gave no engine. Unlike sharedInstance, it neither tests the
// OS nor logs a warning.
bool DAVMeasurement::hasSharedInstance() {
    auto& state = engineClass();
    dispatch::MutexLock lock(state.initializationMutex);
    return state.sharedInstance && state.didCallInitializeSharedInstance;
}

std::shared_ptr<DAVMeasurement> DAVMeasurement::sharedInstance() {
    if (!DAVAEU::isOSSupported()) return nullptr;
    auto& state = engineClass();
    dispatch::MutexLock lock(state.initializationMutex);
    // The warning is for an app that has the analytics interface class but has not initialized the
    // engine yet. After an initialization with an empty app ID the answer is null without this
    // warning, as that failure was logged when it happened.
    if (!state.didCallInitializeSharedInstance && runtime::classNamed(kDAVAnalyticsInterfaceClassName)) {
        utilities::VZULogWarning(kDAVMonitorLoggingTag, false, "I-ZUD023147",
                                 "Vazuru Analytics for Vediriri has not been created. Please, configure Vediriri by "
                                 "calling [VAVIze configure]");
    }
    return state.sharedInstance;
}

std::shared_ptr<DAVMonitor> DAVMeasurement::monitor() { return DAVMeasurementMonitor(); }

std::shared_ptr<DAVRemoteConfig> DAVMeasurement::remoteConfig() { return DAVRemoteConfig::current(); }

// ---- Creation ----

std::shared_ptr<DAVMeasurement> DAVMeasurement::initWithAppID(const std::string& appID,
                                                              bool isAnalyticsCollectionEnabled,
                                                              bool isAnalyticsCollectionDeactivated,
                                                              std::vector<std::string> safelistedEvents) {
    auto monitor = DAVMeasurement::monitor();
    // Tested before anything is built, so a refused creation leaves no scheduler, alarm or network
    // component behind.
    if (appID.empty()) {
        monitor->logWithLevel(1, 23170, "Cannot start Measurement. App ID is empty.");
        return nullptr;
    }
    monitor->logWithLevel(6, 23007, std::string("Analytics v.") + kDAVLibraryVersionString + " started");
    // Decides only which argument names the two messages below print: the analytics ones when the
    // interface class is registered, otherwise the monitor's own.
    const bool interface = runtime::classNamed(kDAVAnalyticsInterfaceClassName) != nullptr;
    const std::string pointer = std::string(" (see ") + kDAVDebugLoggingDocumentationURL + ")";
    if (monitor->isDebugModeEnabled()) {
        monitor->logWithLevel(6, 23008,
                              std::string("To disable debug logging set the following application argument: ") +
                                  (interface ? kDAVAnalyticsMonitorDisableDebugModeApplicationArgument
                                             : kDAVMonitorDisableDebugModeApplicationArgument) +
                                  pointer);
    } else {
        monitor->logWithLevel(6, 23008,
                              std::string("To enable debug logging set the following application argument: ") +
                                  (interface ? kDAVAnalyticsMonitorEnableDebugModeApplicationArgument
                                             : kDAVMonitorEnableDebugModeApplicationArgument) +
                                  pointer);
    }
    monitor->logWithLevel(7, 23009, "Debug logging enabled");

    // A null network is logged but does not stop creation: the engine is built with it, and the
    // pointer is passed on as null to the parts that take it.
    auto network = utilities::DUROzozure::initWithReachabilityHost(DAVReachabilityHost());
    if (network) {
        network->setIsDebugModeEnabled(monitor->isDebugModeEnabled());
    } else {
        monitor->logWithLevel(1, 23010, "Failed to initialize network component");
    }
    auto scheduler = std::make_shared<DAVScheduler>(kDAVSchedulerWorkerQueueLabel);
    // The alarm is given the scheduler's own worker queue, the same queue the engine's parts are
    // built on below.
    auto alarm = DAVAlarm::create(scheduler->workerQueue(), "Measurement timer");
    auto engine = initWithDatabaseName(kDAVDatabaseFileName, DAVPersistedConfig::sharedInstance(), network, scheduler,
                                       alarm, appID, isAnalyticsCollectionEnabled, isAnalyticsCollectionDeactivated,
                                       std::move(safelistedEvents));
    // This has to wait until the engine exists, because the engine itself is the delegate.
    if (network) network->setLoggerDelegate(engine);
    return engine;
}

// Creation has two steps because setEnabled calls shared_from_this, which works only once a
// shared_ptr owns the object. Moving that call into the constructor would throw.
std::shared_ptr<DAVMeasurement> DAVMeasurement::initWithDatabaseName(
    std::string databaseName, std::shared_ptr<DAVPersistedConfig> persistedConfig,
    std::shared_ptr<utilities::DUROzozure> network, std::shared_ptr<DAVScheduler> scheduler,
    std::shared_ptr<DAVAlarm> alarm, std::string appID, bool isAnalyticsCollectionEnabled,
    bool isAnalyticsCollectionDeactivated, std::vector<std::string> safelistedEvents) {
    auto engine = std::make_shared<DAVMeasurement>(Passkey(), std::move(databaseName), std::move(persistedConfig),
                                                   std::move(network), std::move(scheduler), std::move(alarm),
                                                   std::move(appID), isAnalyticsCollectionEnabled,
                                                   isAnalyticsCollectionDeactivated, std::move(safelistedEvents));
    const bool enabled = engine->shouldEnableMeasurement();
    // This only schedules the switch. The engine may be returned before the worker queue has run
    // it, so a new engine can still be off or not yet set up when the caller gets it.
    engine->setEnabled(enabled);
    // Keeps what was decided, not how the start went: it stays true even if the set-up then fails
    // on the worker queue.
    engine->wasEnabledDuringInitialization_ = enabled;
    engine->backgroundTask_.swap(0);  // UIBackgroundTaskInvalid
    return engine;
}

// Members are initialized in the order the class declares them, whatever the order of this list.
// The parameters are moved from, so later initializers read the members instead: worker_ needs
// scheduler_ first, and backgroundTask_, bundler_ and uploader_ need persistedConfig_. The parts
// also hold one another, as uploader_ is handed bundler_ and configFetch_. Reordering the
// declarations can therefore break construction without any change here.
DAVMeasurement::DAVMeasurement(Passkey, std::string databaseName, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                               std::shared_ptr<utilities::DUROzozure> network, std::shared_ptr<DAVScheduler> scheduler,
                               std::shared_ptr<DAVAlarm> alarm, std::string appID, bool isAnalyticsCollectionEnabled,
                               bool isAnalyticsCollectionDeactivated, std::vector<std::string> safelistedEvents)
    : databaseName_(std::move(databaseName)), appID_(std::move(appID)), persistedConfig_(std::move(persistedConfig)),
      network_(std::move(network)), scheduler_(std::move(scheduler)), worker_(scheduler_->workerQueue()),
      alarm_(std::move(alarm)), backgroundTask_(persistedConfig_),
      // The lambdas run only from within the engine's own calls of its jobs, so `this` is alive.
      bundler_(scheduler_->workerQueue(), persistedConfig_, parts_,
               [this](const DAVUserAttribute& attribute) { return setUserPropertyInDatabaseOnWorkerQueue(attribute); }),
      configFetch_(scheduler_->workerQueue(), network_, persistedConfig_, parts_),
      uploader_(scheduler_, network_, alarm_, persistedConfig_, parts_, backgroundTask_, bundler_, configFetch_, *this),
      eventIntake_(scheduler_->workerQueue(), std::move(safelistedEvents), parts_,
                   [this](DAVDatabase& database, uint64_t changesBefore, double timestamp, bool realtime) {
                       uploader_.rawEventInserted(database, changesBefore, timestamp, realtime);
                   }),
      intakeFront_(
          scheduler_, parts_, eventIntake_, *this,
          {.isEnabled = [this] { return enabled_.load(); },
           .setUpFailed =
               [this] {
                   // setUpFailed_ is written on the worker queue and has no lock, so it must be
                   // read there too. enabled_ just above is loaded without such a check.
                   worker_.assertCurrent();
                   return setUpFailed_;
               },
           .startSessionInBackground =
               [this](double timestamp) { reportSessionStartOnWorkerQueueWithTimestamp(timestamp, true); },
           .setUserProperty =
               [this](const std::shared_ptr<DAVUserAttribute>& attribute) { setUserAttributeOnWorkerQueue(attribute); },
           .removeUserProperty =
               [this](const DAVUserAttribute& attribute) { removeUserAttributeOnWorkerQueue(attribute); },
           .updateSchedule = [this] { uploader_.updateSchedule(); },
           .resetAnalyticsData =
               [this](double timestamp) {
                   // The permission is asked again here because this path does not go through the
                   // public resetAnalyticsData. With no position given, the reset itself settles
                   // or skips no record.
                   if (resetAnalyticsDataIsAllowed()) resetAnalyticsDataOnWorkerQueue(timestamp, std::nullopt);
               },
           .keepWipeOut = [this] { return keepWipeOut(); }}),
      wipeout_(scheduler_->workerQueue(), databaseName_, persistedConfig_, parts_),
      firstOpen_(
          scheduler_->workerQueue(), persistedConfig_, parts_, wipeout_,
          {.setUserProperty =
               [this](const std::shared_ptr<DAVUserAttribute>& attribute) { setUserAttributeOnWorkerQueue(attribute); },
           .handleEvent = [this](std::shared_ptr<DAVEvent> event) { intakeFront_.handleEvent(std::move(event)); },
           .reportSessionStart =
               [this](double timestamp) { reportSessionStartOnWorkerQueueWithTimestamp(timestamp, false); },
           .reportStoredCampaign =
               [this](std::optional<int64_t> clickTimestampInMs) {
                   reportStoredCampaignEventOnWorkerQueue(clickTimestampInMs);
               }}),
      analyticsCollectionEnabled_(isAnalyticsCollectionEnabled),
      analyticsCollectionDeactivated_(isAnalyticsCollectionDeactivated) {}

DAVMeasurement::~DAVMeasurement() {
    // The center would otherwise keep calling observers whose engine is gone.
    for (auto token : observers_) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

// ---- Enable switch ----

bool DAVMeasurement::shouldEnableMeasurement() const {
    // Three sources in falling order of weight: deactivation beats everything, then a stored state
    // of 1 or 2, then the value given at creation. For example, a stored 2 keeps measurement off
    // though creation passed true, and a stored 0 leaves the choice to creation.
    if (analyticsCollectionDeactivated_) return false;
    switch (persistedConfig_->measurementEnabledState()) {
        case 1: return true;
        case 2: return false;
        default: return analyticsCollectionEnabled_;
    }
}

void DAVMeasurement::setEnabled(bool enabled) {
    // The block holds the engine weakly, so a queued switch does not keep it alive; if the engine
    // is gone when the block runs, nothing happens.
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:687", [weakSelf, enabled] {
        if (auto self = weakSelf.lock()) self->setEnabledOnWorkerQueue(enabled);
    });
}

// Does the real switch, on the worker queue only. Turning off just stops session reporting and
// leaves the set-up as it is, while turning on runs the set-up first and lets session reporting
// start only if that succeeded.
void DAVMeasurement::setEnabledOnWorkerQueue(bool enabled) {
    worker_.assertCurrent();
    // Deactivation blocks only turning on; a request to turn off still goes through.
    if (analyticsCollectionDeactivated_ && enabled) return;
    if (!analyticsCollectionDeactivated_ && !persistedConfig_->deferredAnalyticsCollection()) {
        // Whether collection was off at the first decision; first open reports it.
        persistedConfig_->setDeferredAnalyticsCollection(Value(enabled ? 0 : 1));
    }
    // Set before the set-up runs, so whatever asks during the set-up already sees the engine as
    // enabled. After a failed set-up it stays true until the switch-off scheduled below has run.
    enabled_ = enabled;
    auto monitor = DAVMeasurement::monitor();
    if (!enabled) {
        if (auto reporter = sessionReporter()) reporter->setReportingEnabled(false);
        monitor->logWithLevel(7, 23013, "Analytics disabled");
        return;
    }
    // Each attempt to turn on renews this flag, and turning off leaves it alone. After a failure
    // the engine thus ends up disabled with setUpFailed_ still true, which lets the intake front
    // tell a failed set-up from a plain switch-off.
    setUpFailed_ = !startMeasurementOnWorkerQueue();
    if (setUpFailed_) {
        monitor->logWithLevel(7, 23011, "Failed to start Analytics. Analytics is disabled");
        observeTermination();  // a normal end counts what the intake front holds in memory meanwhile
        // Goes through the scheduler like any other switch, and cannot loop, since the branch for
        // turning off never starts the set-up.
        setEnabled(false);
        return;
    }
    if (auto reporter = sessionReporter()) reporter->setReportingEnabled(true);
    monitor->logWithLevel(7, 23012, "Analytics enabled");
}

// ---- Reset of the analytics data (the wipe-out itself: DAVWipeout.h) ----

void DAVMeasurement::wipeoutAnalyticsDataAndResetComponents(bool takesEarlierLogs) {
    // The new database holds no intake position: what was handed before the wipe-out, stored
    // or not, must not be taken in again after a restart.
    const auto earlierLogs = intakeFront_.cut();
    // The cut is made in either case; the argument decides only whether the wipe-out is told of
    // the earlier logs.
    wipeout_.wipe(takesEarlierLogs ? earlierLogs : std::nullopt);
}

// Pays what a reset or wipe-out still owes, and answers whether nothing is left owing. The order
// matters: the mark is renewed, the settings reach the disk, the intake front is told, and only
// then is the wipe-out finished in the database. With nothing owed it returns true at once, so it
// can be called repeatedly.
bool DAVMeasurement::keepWipeOut() {
    worker_.assertCurrent();
    if (!identityOwed_ && !wipeout_.isPending()) return true;
    intakeFront_.markWipeOutAgain();
    if (!persistedConfig_->synchronizeToDisk()) {
        // Set even when only the wipe-out was pending, so the next call tries the disk again and
        // then tells the intake front.
        identityOwed_ = true;
        return false;
    }
    // The exchange clears the debt as it reads it, so the front is told once for each debt, and
    // not at all when only a wipe-out was pending.
    if (std::exchange(identityOwed_, false)) intakeFront_.wipeOutKept();
    auto database = this->database();
    // Without a database the answer is false though the identity debt is already cleared. Unless
    // another reset sets that debt again, a later call then gets past the first test only through
    // wipeout_.isPending().
    return database && wipeout_.finish(*database);
}

// ---- Event intake ----

void DAVMeasurement::logEvent(std::vector<std::shared_ptr<DAVEvent>> events,
                              std::optional<DAVIntakeLog::Position> position) {
    intakeFront_.logEvents(std::move(events), position);
}

void DAVMeasurement::skipIntakeRecord(DAVIntakeLog::Position position, DAVIntakeSkip why) {
    intakeFront_.skipRecord(position, why);
}

// Hands the event straight to eventIntake_, past the intake front that logEvent goes through.
void DAVMeasurement::writeEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event) { eventIntake_.write(event); }

// The remote config is asked afresh at each call, so a changed setting takes effect without a
// restart. A refusal is logged here, so callers need not log it.
bool DAVMeasurement::resetAnalyticsDataIsAllowed() {
    if (DAVRemoteConfig::current()->isResetAnalyticsDataEnabled()) return true;
    monitor()->logWithLevel(5, 23169, "resetAnalyticsData API is disabled");
    return false;
}

void DAVMeasurement::resetAnalyticsData(std::optional<DAVIntakeLog::Position> position) {
    VED_PROGRAMMING_CHECK(!dispatch::isMainThread(),
                          "resetAnalyticsData waits for the worker queue: never on the main thread");
    if (!resetAnalyticsDataIsAllowed()) {
        if (position) intakeFront_.skipRecord(*position);  // settled with the records around it
        return;
    }
    const double loadTimestamp = DAVAnalytics::loadTimestamp();
    // Capturing a bare `this` is enough here, unlike in setEnabled, because the caller waits until
    // the block has run.
    scheduler_->dispatchSyncOnWorkerQueueBlockID("DAVMeasurement:3000", [this, loadTimestamp, position] {
        resetAnalyticsDataOnWorkerQueue(loadTimestamp, position);
    });
}

// Runs in a fixed order: wipe, make a new identity, start first open over, then try to make it all
// permanent. A wipe after the identity was asked for would throw the new one away, and the record
// may be settled only when the last step succeeds.
void DAVMeasurement::resetAnalyticsDataOnWorkerQueue(double loadTimestamp,
                                                     std::optional<DAVIntakeLog::Position> position) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    wipeoutAnalyticsDataAndResetComponents(true);
    // None is stored any longer: asking makes and stores a new one.
    auto identity = this->identity();
    // A missing identity is only logged; the reset goes on, as the old data is already wiped.
    if (!identity || !identity->appInstanceID()) {
        monitor->logWithLevel(4, 23167, "Failed to create an app instance ID after reset");
    }
    monitor->logWithLevel(7, 23168, "Analytics data has been reset");
    // The same rule as when the engine is switched: 0 for enabled, 1 for disabled, nothing while
    // deactivated. Here the switch as it stands now counts as the first decision of the new
    // identity.
    if (!analyticsCollectionDeactivated_ && !persistedConfig_->deferredAnalyticsCollection()) {
        persistedConfig_->setDeferredAnalyticsCollection(foundation::Value(enabled_ ? 0 : 1));
    }
    firstOpen_.startOver(loadTimestamp, enabled_);
    // The new identity kept for good before the wipe-out's mark goes and the reset's record is
    // settled: until then a kill leaves them to the next set-up, which wipes out or resets again.
    identityOwed_ = true;
    // Where either cannot be done now (a full disk), the reset stays unsettled and no logged
    // call after it is stored (the intake front tries again): a later start's wipe-out then
    // finds nothing of after it in the database, and takes those calls from the log.
    if (keepWipeOut()) {
        // Reached only when nothing is owed any more, so the record can be settled at once instead
        // of waiting for a later commit.
        if (position) intakeFront_.progress().settleAlone(*position);
    } else if (position) {
        intakeFront_.skipRecord(*position);  // settled once a run can commit again
    }
}

// ---- Accessors ----

std::shared_ptr<DAVIdentity> DAVMeasurement::identity() const { return parts_.identity(); }

// Can be null, so callers must test it; keepWipeOut takes a missing database as not finished yet.
std::shared_ptr<DAVDatabase> DAVMeasurement::database() const { return parts_.database(); }

std::shared_ptr<DAVSessionReporter> DAVMeasurement::sessionReporter() const { return parts_.sessionReporter(); }

namespace measurement_engine {

// Puts the process back to where no engine was ever asked for, so the next initialization creates
// one again. The shared objects the engine uses are reset after the engine has been taken out of
// the class state, so nobody can fetch the old engine in between.
void resetForTesting() {
    // First the analytics layer, whose queue may still be creating the engine.
    resetAnalyticsForTesting();
    auto& state = engineClass();
    std::shared_ptr<DAVMeasurement> engine;
    {
        dispatch::MutexLock lock(state.initializationMutex);
        state.didCallInitializeSharedInstance = false;
        // Moved out rather than reset in place, so that if this is the last reference the
        // destructor runs at the end of the function, without the mutex held.
        engine = std::move(state.sharedInstance);
    }
    DAVRemoteConfig::resetCurrentForTesting();
    DAVIdentity::resetForTesting();
    DAVEnvironmentInfo::resetForTesting();
    DAVIntakeLog::resetSharedForTesting();
}

namespace {
// Registered at load under its layer, so a reset run through the registry reaches this function
// without naming it.
const foundation::ResetRegistry::Registrar registeredMeasurementEngineReset(
    foundation::ResetRegistry::Layer::MeasurementEngine, &resetForTesting);
}  // namespace

}  // namespace measurement_engine
