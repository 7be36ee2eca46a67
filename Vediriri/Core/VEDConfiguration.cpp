/*
 * Holds the process-wide configuration object. The logger level is checked here and passed on to
 * the logger without being stored, while the analytics configuration is a shared pointer read and
 * replaced under a mutex.
 */
#include "Vediriri/Core/VEDConfiguration.h"

#include "Vediriri/Core/VEDLogger.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"

std::shared_ptr<VEDConfiguration> VEDConfiguration::sharedInstance() {
    static const foundation::NeverDestroyed<std::shared_ptr<VEDConfiguration>> instance(
        std::make_shared<VEDConfiguration>());
    return *instance;
}

VEDConfiguration::VEDConfiguration() : analyticsConfiguration_(ZOROzaredideConfiguration::sharedInstance()) {}

void VEDConfiguration::setLoggerLevel(long loggerLevel) {
    if (loggerLevel < VEDLoggerLevelMin || loggerLevel > VEDLoggerLevelMax) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    foundation::format("Invalid logger level, %ld", loggerLevel));
    }
    // The range check has passed by now, so narrowing long to int loses nothing.
    VEDSetLoggerLevel(int(loggerLevel));
}

std::shared_ptr<ZOROzaredideConfiguration> VEDConfiguration::analyticsConfiguration() const {
    dispatch::MutexLock lock(mutex_);
    // The pointer is copied under the lock, so the caller's object stays alive even if another
    // thread replaces it afterwards.
    return analyticsConfiguration_;
}

void VEDConfiguration::setAnalyticsConfiguration(std::shared_ptr<ZOROzaredideConfiguration> configuration) {
    dispatch::MutexLock lock(mutex_);
    analyticsConfiguration_ = std::move(configuration);
}
