// The engine's shared parts, each read and replaced under the holder's lock.

#include "measurement/engine/DAVEngineParts.h"

#include <utility>

std::shared_ptr<DAVIdentity> DAVEngineParts::identity() const {
    dispatch::MutexLock lock(mutex_);
    return identity_;
}

std::shared_ptr<DAVDatabase> DAVEngineParts::database() const {
    dispatch::MutexLock lock(mutex_);
    return database_;
}

std::shared_ptr<DAVAudience> DAVEngineParts::audience() const {
    dispatch::MutexLock lock(mutex_);
    return audience_;
}

std::shared_ptr<DAVSessionReporter> DAVEngineParts::sessionReporter() const {
    dispatch::MutexLock lock(mutex_);
    return sessionReporter_;
}

void DAVEngineParts::setIdentity(std::shared_ptr<DAVIdentity> identity) {
    dispatch::MutexLock lock(mutex_);
    identity_ = std::move(identity);
}

void DAVEngineParts::setDatabase(std::shared_ptr<DAVDatabase> database) {
    dispatch::MutexLock lock(mutex_);
    database_ = std::move(database);
}

void DAVEngineParts::setAudience(std::shared_ptr<DAVAudience> audience) {
    dispatch::MutexLock lock(mutex_);
    audience_ = std::move(audience);
}

std::shared_ptr<DAVSessionReporter> DAVEngineParts::exchangeSessionReporter(
    std::shared_ptr<DAVSessionReporter> reporter) {
    dispatch::MutexLock lock(mutex_);
    return std::exchange(sessionReporter_, std::move(reporter));
}
