#pragma once
// VEDConfiguration: the process-wide configuration through which a host sets the logger
// level, and which carries the analytics collection switch that configuring the default
// app hands to analytics (the shared ZOROzaredideConfiguration unless replaced).

#include <memory>
#include <mutex>

#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/Object.h"

class VEDConfiguration : public runtime::Object {
public:
    static std::shared_ptr<VEDConfiguration> sharedInstance();

    // Levels 3 to 7; any other raises NSInternalInconsistencyException
    // "Invalid logger level, <level>" and changes nothing.
    void setLoggerLevel(long loggerLevel);

    std::shared_ptr<ZOROzaredideConfiguration> analyticsConfiguration() const;
    void setAnalyticsConfiguration(std::shared_ptr<ZOROzaredideConfiguration> configuration);

    VEDConfiguration();

private:
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<ZOROzaredideConfiguration> analyticsConfiguration_ GUARDED_BY(mutex_);
};
