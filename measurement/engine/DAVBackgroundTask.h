#pragma once
// DAVBackgroundTask: the application's background task that the engine holds while an upload
// may still run after the app resigned active, at most one at a time. It owns the task's
// identifier (UIBackgroundTaskInvalid while none is live).
//
// Threads: any. The identifier is replaced in one atomic exchange, so each task is ended
// exactly once whichever threads swap.

#include <atomic>
#include <cstdint>
#include <memory>

#include "measurement/foundation/DAVPersistedConfig.h"

class DAVBackgroundTask {
public:
    explicit DAVBackgroundTask(std::shared_ptr<DAVPersistedConfig> persistedConfig);

    // The identifier replaces the one held; a live one taken out is ended on the application
    // (23142).
    void swap(uint64_t taskID);
    // The persisted state written to disk (and, while a task is held, the monitor's waiting
    // health record), then the held task ended. Not on the monitor's queue.
    void end();

private:
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    std::atomic<uint64_t> taskID_;
};
