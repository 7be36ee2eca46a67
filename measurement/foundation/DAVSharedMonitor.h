#pragma once
// Internal to the measurement foundation: the holder of the process's one monitor
// (DAVMeasurementMonitor()), kept apart so that the module's test reset
// (measurement_foundation::resetForTesting) can empty it, after which the next call makes
// a new monitor. Never destroyed: reports may come from background threads while the
// process exits.

#include <memory>
#include <mutex>

#include "platform/dispatch/Mutex.h"

class DAVMonitor;

namespace measurement_foundation {

struct SharedMonitor {
    dispatch::Mutex mutex;
    std::shared_ptr<DAVMonitor> monitor GUARDED_BY(mutex);
};

SharedMonitor& sharedMonitor();

}  // namespace measurement_foundation
