// The background task the engine holds for an upload after the app resigned active.

#include "measurement/engine/DAVBackgroundTask.h"

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/uikit/UIApplication.h"

DAVBackgroundTask::DAVBackgroundTask(std::shared_ptr<DAVPersistedConfig> persistedConfig)
    : persistedConfig_(std::move(persistedConfig)), taskID_(uikit::UIBackgroundTaskInvalid) {}

void DAVBackgroundTask::swap(uint64_t taskID) {
    const uint64_t previous = taskID_.exchange(taskID);
    if (previous == uikit::UIBackgroundTaskInvalid) return;
    DAVMeasurementMonitor()->logWithLevel(7, 23142, "Cancelling background upload task. Task ID ",
                                          foundation::Value(static_cast<unsigned long long>(previous)));
    if (auto application = std::dynamic_pointer_cast<uikit::UIApplication>(DAVAEU::sharedApplication())) {
        application->endBackgroundTask(previous);
    }
}

void DAVBackgroundTask::end() {
    persistedConfig_->synchronizeToDisk();
    // The app may be suspended, or end, once its task ends: the health record waits no longer.
    if (taskID_ != uikit::UIBackgroundTaskInvalid) DAVMeasurementMonitor()->saveHealthRecordNow();
    swap(uikit::UIBackgroundTaskInvalid);
}
