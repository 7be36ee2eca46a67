// The wipe-out of analytics data when the app IDs change, and the reset of analytics data
// that the app asks for: afterwards the installation looks like a new one to the service.

#include "measurement/engine/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "platform/foundation/FileManager.h"
#include "platform/sqlite/DatabaseFiles.h"

void DAVMeasurement::wipeoutAnalyticsDataAndResetComponents() {
    (void)DAVScheduler::checkOnBackgroundThreadWithMethodName("wipeoutAnalyticsDataAndResetComponents");
    scheduler_->workerQueue()->assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    monitor->logWithLevel(3, 23171, "App ID has been changed. Resetting Zod Azevazirodo data");
    previousDOZAppID_ = persistedConfig_->appIDFromDOZ();
    persistedConfig_->clearValues();
    monitor->clearMonitoringData();
    if (auto database = this->database()) {
        database->reset();
        DAVMeasurement::remoteConfig()->reset();
        auto reporter = DAVSessionReporter::initWithPersistedConfig(persistedConfig_);
        auto replaced = parts_.exchangeSessionReporter(reporter);
        // The new reporter goes on as the old one did: an enabled engine keeps its sessions.
        if (replaced) reporter->setReportingEnabled(replaced->isReportingEnabled());
        return;
    }
    // Before the set-up has opened the database: its file goes.
    const std::string path = DAVFilePathForDatabaseName(databaseName_);
    foundation::Error error;
    if (!sqlite::removeDatabase(path, &error)) {
        if (error) monitor->logWithLevel(4, 23014, "Failed to delete old database file. Error", DAVErrorObject(error));
        // The old rows must not go out under the identity that follows: the set-up empties
        // the file it then opens.
        emptyDatabaseWhenOpened_ = foundation::FileManager::fileExistsAtPath(path);
    }
}

void DAVMeasurement::resetAnalyticsData() {
    (void)DAVScheduler::checkOnBackgroundThreadWithMethodName("resetAnalyticsData");
    if (!DAVMeasurement::remoteConfig()->isResetAnalyticsDataEnabled()) {
        monitor()->logWithLevel(5, 23169, "resetAnalyticsData API is disabled");
        return;
    }
    const double loadTimestamp = DAVAnalytics::loadTimestamp();
    scheduler_->dispatchSyncOnWorkerQueueBlockID(
        "DAVMeasurement:3000", [this, loadTimestamp] { resetAnalyticsDataOnWorkerQueue(loadTimestamp); });
}

void DAVMeasurement::resetAnalyticsDataOnWorkerQueue(double loadTimestamp) {
    scheduler_->workerQueue()->assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    wipeoutAnalyticsDataAndResetComponents();
    // None is stored any longer: asking makes and stores a new one.
    auto identity = this->identity();
    if (!identity || !identity->appInstanceID()) {
        monitor->logWithLevel(4, 23167, "Failed to create an app instance ID after reset");
    }
    monitor->logWithLevel(7, 23168, "Analytics data has been reset");
    if (!analyticsCollectionDeactivated_ && !persistedConfig_->deferredAnalyticsCollection()) {
        persistedConfig_->setDeferredAnalyticsCollection(foundation::Value(enabled_ ? 0 : 1));
    }
    initTimestamp_ = loadTimestamp;
    persistedConfig_->setLoadTimestampValue(foundation::Value(loadTimestamp));
    if (enabled_) {
        reportFirstOpenOnWorkerQueue();
    } else {
        needFirstOpenAfterReset_ = true;
    }
}
