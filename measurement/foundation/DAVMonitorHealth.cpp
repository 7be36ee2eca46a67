// The monitor's health side: intake of monitorable reports, taking and clearing the
// record, and its load, save and one-time migration out of the standard store.

#include "measurement/foundation/DAVMonitor.h"

#include <utility>

#include "platform/dispatch/Mutex.h"
#include "platform/time/Clock.h"

namespace {

// Each save rewrites the monitor's suite and flushes it to the disk. A steady stream of
// reports (one per event while every stored event pushes an old one out) would otherwise
// keep the disk busy with a record whose population alone changes; a kill loses at most
// this stretch of reports.
constexpr double kChangingRecordSaveInterval = 1.0;

double uptime() { return foundation::Clock::current()->uptime(); }

}  // namespace

void DAVMonitor::insertOrUpdateMonitoringDataWithMessage(std::string_view message, std::string encodedContext,
                                                         int64_t level) {
    const std::string key = monitoringDataKeyWithMessage(message, level, libraryVersion_);
    double wait = 0;
    {
        dispatch::MutexLock lock(healthMutex_);
        monitoringSampledData_->insertOrUpdateSampledDataWithKey(key, encodedContext);
        // A save already waiting takes this report too: a burst of reports queues one save.
        if (std::exchange(saveQueued_, true)) return;
        if (lastSaveUptime_) wait = *lastSaveUptime_ + kChangingRecordSaveInterval - uptime();
    }
    auto save = [self = shared_from_this()] { self->saveWaitingMonitoringDataOnMonitorQueue(); };
    if (wait > 0) {
        monitorQueue_->after(wait, std::move(save));
    } else {
        monitorQueue_->async(std::move(save));
    }
}

void DAVMonitor::saveHealthRecordNow() {
    monitorQueue_->sync([this] { saveWaitingMonitoringDataOnMonitorQueue(); });
}

void DAVMonitor::saveWaitingMonitoringDataOnMonitorQueue() {
    {
        dispatch::MutexLock lock(healthMutex_);
        if (!saveQueued_) return;
    }
    saveMonitoringDataToUserDefaultsOnMonitorQueue();
}

std::optional<std::string> DAVMonitor::monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                                 double lastSampledTimestamp) {
    std::optional<std::string> sampling;
    monitorQueue_->sync([&] {
        {
            dispatch::MutexLock lock(healthMutex_);
            sampling =
                monitoringSampledData_->monitoringDataForDispatchWithSamplePeriod(samplePeriod, lastSampledTimestamp);
        }
        if (sampling) saveMonitoringDataToUserDefaultsOnMonitorQueue();
    });
    return sampling;
}

void DAVMonitor::clearMonitoringData() {
    monitorQueue_->sync([&] {
        auto standard = DAVUserDefaults::standardUserDefaults();
        standard->removeObjectForKey(kDAVPersistedConfigDebugModeKey);
        standard->removeObjectForKey(kDAVUserDefaultsHealthMonitorKey);
        monitorUserDefaults_->removeObjectForKey(kDAVUserDefaultsHealthMonitorKey);
        loadMonitoringDataFromUserDefaultsOnMonitorQueue();
    });
}

void DAVMonitor::loadMonitoringDataFromUserDefaultsOnMonitorQueue() {
    monitorQueue_->assertCurrent();
    auto stored = monitorUserDefaults_->objectForKey(kDAVUserDefaultsHealthMonitorKey);
    dispatch::MutexLock lock(healthMutex_);
    monitoringSampledData_.emplace(stored);
}

void DAVMonitor::saveMonitoringDataToUserDefaultsOnMonitorQueue() {
    monitorQueue_->assertCurrent();
    std::optional<foundation::Value> record;
    {
        dispatch::MutexLock lock(healthMutex_);
        saveQueued_ = false;  // a report from now on queues the next save
        lastSaveUptime_ = uptime();
        if (const auto& data = monitoringSampledData_->sampledData()) record = foundation::Value(*data);
    }
    monitorUserDefaults_->setObject(record, kDAVUserDefaultsHealthMonitorKey);
    synchronizeToDiskOnMonitorQueue();
}

void DAVMonitor::synchronizeToDiskOnMonitorQueue() {
    monitorQueue_->assertCurrent();
    monitorUserDefaults_->synchronize();
}

// A crash between the copy and the removal resumes at the removal: the old record is
// copied at most once and removed exactly once.
void DAVMonitor::migrateMonitorDataOnMonitorQueue() {
    monitorQueue_->assertCurrent();
    int64_t state = monitorUserDefaults_->integerForKey(kDAVUserDefaultsMonitorMigrationStateKey);
    if (state != 0 && state != kDAVMonitorMigrationStateCopied) return;
    auto standard = DAVUserDefaults::standardUserDefaults();
    if (state == 0) {
        auto old = standard->objectForKey(kDAVUserDefaultsHealthMonitorKey);
        if (old && old->isArray() && !monitorUserDefaults_->objectForKey(kDAVUserDefaultsHealthMonitorKey)) {
            monitorUserDefaults_->setObject(*old, kDAVUserDefaultsHealthMonitorKey);
        }
        monitorUserDefaults_->setInteger(kDAVMonitorMigrationStateCopied, kDAVUserDefaultsMonitorMigrationStateKey);
        synchronizeToDiskOnMonitorQueue();
    }
    standard->removeObjectForKey(kDAVUserDefaultsHealthMonitorKey);
    standard->synchronize();
    monitorUserDefaults_->setInteger(kDAVMonitorMigrationStateComplete, kDAVUserDefaultsMonitorMigrationStateKey);
    synchronizeToDiskOnMonitorQueue();
}
