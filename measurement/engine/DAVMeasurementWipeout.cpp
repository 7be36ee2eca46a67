// The reset of analytics data that the app asks for (the wipe-out itself: DAVWipeout.h):
// afterwards the installation looks like a new one to the service.

#include "measurement/engine/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::wipeoutAnalyticsDataAndResetComponents() {
    // The new database holds no intake position: what was handed before the wipe-out, stored
    // or not, must not be taken in again after a restart.
    intakeProgress_.cut();
    wipeout_.wipe();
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
    firstOpen_.startOver(loadTimestamp, enabled_);
}
