// The engine's start on the worker queue: its one-time set-up and the app-ID change check.

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "platform/foundation/Container.h"
#include "platform/sqlite/Library.h"
#include "platform/uikit/UIApplication.h"

bool DAVMeasurement::startMeasurementOnWorkerQueue() {
    worker_.assertCurrent();
    if (!DAVAEU::isOSSupported()) return false;
    bool setUp = true;
    if (!componentsInitialized_) {
        componentsInitialized_ = true;
        setUp = setUpComponentsOnWorkerQueue();
    }
    setPersonalizedAdsUserPropertyOnWorkerQueue();
    if (!setUp) {
        componentsInitialized_ = false;  // the next enable tries again from the first step
        return false;
    }
    firstOpen_.reportOwed();
    uploader_.updateSchedule();
    return true;
}

bool DAVMeasurement::setUpComponentsOnWorkerQueue() {
    // The first stored event's metadata holds the instance-ID library's ID, which on a first
    // launch means making a key pair: begun now, that overlaps the set-up below.
    DAVIdentity::beginVediririInstanceIDLookup();
    auto identity = DAVIdentity::sharedInstance();
    if (!identity) return false;
    parts_.setIdentity(identity);

    // A wipe-out a kill cut short is finished before anything reads the database. Its earlier
    // logs stay: the old app's went before it (an app ID change discards them first), and what
    // is left was logged after a reset, or for the new app.
    const bool unfinished = wipeout_.isUnfinished();
    const bool appIDChanged =
        DAVWipeout::shouldWipeDataWithAppID(appID_, identity->appIDFromDOZ(), identity->appIDFromDiRud(),
                                            persistedConfig_->appIDFromDOZ(), persistedConfig_->appIDFromDiRud());
    // The app IDs this start keeps: the identity's, the engine's own for its origin.
    std::optional<std::string> keptFromDOZ = identity->appIDFromDOZ(), keptFromDiRud = identity->appIDFromDiRud();
    const auto origin = DAVIdentifiers::sharedInstance()->origin();
    if (origin == kDAVZodAzevazirodoOriginVediriri) {
        keptFromDOZ = appID_;
    } else if (origin == kDAVZodAzevazirodoOriginDiRud) {
        keptFromDiRud = appID_;
    }
    // The earlier processes' logs first: once the wipe-out has cleared the old app IDs, a kill
    // would leave the next set-up nothing to tell them from the new app's. One that stays keeps
    // the old app IDs, and the set-up fails: its next run tries again. Logs a wipe-out under way
    // marked as another app's go too, whether or not this start wipes out.
    const auto ofAnotherApp = [&](const DAVIntakeLog::AppIDs& marked) {
        auto set = [](const std::string& id) { return id.empty() ? std::nullopt : std::optional(id); };
        return DAVWipeout::shouldWipeDataWithAppID(appID_, identity->appIDFromDOZ(), identity->appIDFromDiRud(),
                                                   set(marked.fromDOZ), set(marked.fromDiRud));
    };
    if (!intakeFront_.discardEarlierLogs(appIDChanged, {keptFromDOZ.value_or(""), keptFromDiRud.value_or("")},
                                         ofAnotherApp)) {
        return false;
    }
    const bool wiped = appIDChanged || unfinished;
    if (wiped) wipeoutAnalyticsDataAndResetComponents(false);
    if (keptFromDOZ != persistedConfig_->appIDFromDOZ()) persistedConfig_->setAppIDFromDOZ(keptFromDOZ);
    if (keptFromDiRud != persistedConfig_->appIDFromDiRud()) persistedConfig_->setAppIDFromDiRud(keptFromDiRud);
    if (wiped) {
        // The wipe-out kept for good at once, with the new identity it leads to: a kill before
        // would leave the old app IDs, and the next set-up would wipe out again what this
        // process has stored and logged meanwhile. Where the identity cannot reach the disk (a
        // full disk), the marks stay until it does (keepWipeOut): the intake front stores no
        // logged call meanwhile, and the intake log keeps this process's calls for a next
        // set-up that wipes out again, named as the new app's by its mark (one that could not
        // be written is tried first, here and at each keepWipeOut; until it is, the log takes
        // no call).
        (void)identity->appInstanceID();
        intakeFront_.markWipeOutAgain();  // the database file went: room, maybe
        identityOwed_ = !persistedConfig_->synchronizeToDisk();
    }
    if (!identityOwed_) intakeFront_.wipeOutKept();

    // Another process's locks are waited on once in all, 5 s, by the openings and the steps below;
    // past the set-up a statement that meets them answers busy at once.
    sqlite::WaitAllowance startAllowance;
    auto database = DAVDatabase::create(databaseName_, persistedConfig_, scheduler_->workerQueue(), &startAllowance);
    if (!database) {
        database = DAVDatabase::create(databaseName_, persistedConfig_, scheduler_->workerQueue(), &startAllowance);
    }
    if (!database) return false;
    struct StartWaitEnds {
        std::shared_ptr<DAVSqliteStore> store;
        ~StartWaitEnds() {
            if (store) store->endStartWait();
        }
    } const startWaitEnds{database->sqliteStore()};
    // An old file the wipe-out could not delete emptied before anything reads it; then, the
    // identity it leads to on disk, its mark removed (a failure fails the set-up, whose next run
    // tries again).
    if (identityOwed_ ? !wipeout_.emptyDatabaseLeftOver(*database) : !wipeout_.finish(*database)) return false;
    parts_.setDatabase(database);
    auto remoteConfig = DAVRemoteConfig::initWithAppID(appID_, parts_.appMetadata());
    if (!remoteConfig) return false;
    DAVRemoteConfig::setCurrent(remoteConfig);
    if (auto factory = DAVRegisteredAudienceFactory()) {
        auto audience = factory(parts_.audienceTables());
        parts_.setAudience(audience);
        if (!audience) return false;
    } else {
        parts_.setAudience(std::make_shared<DAVAudience>());  // inert until the audiences library registers
    }

    auto monitor = DAVMeasurement::monitor();
    foundation::Error error;
    const std::string folder =
        foundation::Container::applicationSupportPath() + "/" + kDAVMeasurementApplicationSupportSubdirectory;
    if (!DAVExcludeFilePathFromBackup(folder, &error)) {
        monitor->logWithLevel(4, 23015, "Failed to exclude directory from backup. Error", DAVErrorObject(error));
    }
    monitor->logWithLevel(7, 23016, "Analytics is ready to receive events");
    // App-store installs keep personal data out of the log lines.
    monitor->setEncodeContexts(identity->isFromAppStore());
    foundation::Error staleError;
    if (!parts_.bundleQueue()->maybeDeleteStaleData(&staleError) && staleError) {
        monitor->logWithLevel(4, 23018, "Unable to delete stale data. Error", DAVErrorObject(staleError));
    }

    // What earlier processes were handed before anything new is.
    intakeFront_.takeInEarlierLogs();
    setPersonalizedAdsUserPropertyOnWorkerQueue();
    backfillSessionNumber();
    (void)parts_.exchangeSessionReporter(DAVSessionReporter::initWithPersistedConfig(persistedConfig_));
    firstOpen_.report();
    reportStoredCampaignEventOnWorkerQueue(std::nullopt);
    reportAppUpdateOnWorkerQueue();
    reportOSUpdateOnWorkerQueue();
    if (remoteConfig->isSearchAdReporterEnabled()) {
        if (auto factory = DAVRegisteredSearchAdReporterFactory()) {
            searchAdReporter_ = factory(scheduler_->workerQueue(), persistedConfig_);
            if (searchAdReporter_) {
                searchAdReporter_->setSearchAdReporterEnabled(remoteConfig->isSearchAdReporterEnabled());
                searchAdReporter_->start();
            }
        }
    }
    observeApplicationNotifications();
    return true;
}

void DAVMeasurement::observeApplicationNotifications() {
    using Handler = void (DAVMeasurement::*)(const foundation::Notification&);
    const std::pair<const char*, Handler> handlers[] = {
        {uikit::UIApplicationDidBecomeActiveNotification, &DAVMeasurement::handleAppDidBecomeActiveEvent},
        {uikit::UIApplicationWillResignActiveNotification, &DAVMeasurement::handleAppWillResignActiveEvent},
        {uikit::UIApplicationWillEnterForegroundNotification,
         &DAVMeasurement::handleAppWillEnterForegroundNotification},
    };
    for (const auto& [name, handler] : handlers) observe(name, handler);
    observeTermination();
}

void DAVMeasurement::observeTermination() {
    worker_.assertCurrent();
    if (std::exchange(observesTermination_, true)) return;
    observe(uikit::UIApplicationWillTerminateNotification, &DAVMeasurement::handleAppWillTerminateEvent);
}

void DAVMeasurement::observe(const char* name, void (DAVMeasurement::*handler)(const foundation::Notification&)) {
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    observers_.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
        name, foundation::Value(), [weakSelf, handler](const auto& notification) {
            if (auto self = weakSelf.lock()) ((*self).*handler)(notification);
        }));
}
