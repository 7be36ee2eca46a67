/*
 * Keeps the measurement settings in a user defaults suite and passes reads and writes through a
 * serial queue, with callers blocked until their block has run. The search-ad value skips the
 * queue, and the enabled state lives in the standard store instead of the suite. Numeric and
 * string setters also arm one shared timer, so a burst of writes ends in a single delayed flush,
 * while synchronizeToDisk flushes at once. Code already on the queue must use the store or
 * storeDoubleOnQueue directly, because a nested sync would wait for itself.
 */
#include "measurement/foundation/DAVPersistedConfig.h"

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RandomNumber.h"

namespace {

constexpr double kFlushDelay = 1.0;
constexpr uint32_t kMillisecondsPerDay = 86'400'000;

// The shared instance, made on first use. Never destroyed: the worker queue may still
// read it while the process exits.
struct SharedPersistedConfig {
    dispatch::Mutex mutex;
    std::shared_ptr<DAVPersistedConfig> config GUARDED_BY(mutex);
};
SharedPersistedConfig& sharedPersistedConfig() {
    static foundation::NeverDestroyed<SharedPersistedConfig> instance;
    return *instance;
}

// An absent value and one that is not a number both read as 0, so callers cannot tell them from a
// stored 0.
int64_t int64Reading(const std::optional<foundation::Value>& value) {
    return value && value->isNumber() ? value->longLongValue() : 0;
}

}  // namespace

std::shared_ptr<DAVPersistedConfig> DAVPersistedConfig::sharedInstance() {
    std::shared_ptr<DAVPersistedConfig> instance;
    {
        dispatch::MutexLock lock(sharedPersistedConfig().mutex);
        // Creation happens under the lock, so two first callers cannot make two instances with
        // separate queues. A null result is not remembered: the next call tries again.
        if (!sharedPersistedConfig().config) sharedPersistedConfig().config = create(kDAVPersistedConfigName);
        instance = sharedPersistedConfig().config;
    }
    if (!instance) DAVMeasurementMonitor()->logWithLevel(1, 27001, "PersistedConfig's shared instance is nil");
    return instance;
}

// Drops only the holder's reference. Code that still has the old pointer keeps using that instance
// and its queue.
void DAVPersistedConfig::resetForTesting() {
    dispatch::MutexLock lock(sharedPersistedConfig().mutex);
    sharedPersistedConfig().config.reset();
}

std::shared_ptr<DAVPersistedConfig> DAVPersistedConfig::create(const std::string& suiteName) {
    if (suiteName.empty()) return nullptr;
    return std::make_shared<DAVPersistedConfig>(Passkey(), suiteName);
}

DAVPersistedConfig::DAVPersistedConfig(Passkey, const std::string& suiteName)
    : name_(suiteName), userDefaults_(DAVUserDefaults::create(suiteName)),
      serialQueue_(dispatch::Queue::create("DAVPersistedConfig")) {}

void DAVPersistedConfig::clearValues() {
    serialQueue_->sync([&] { userDefaults_->clearAllData(); });
}

std::optional<foundation::Value> DAVPersistedConfig::searchAdCampaignValue() const {
    return userDefaults_->objectForKey(kDAVPersistedConfigSearchAdCampaignKey);
}

void DAVPersistedConfig::setSearchAdCampaignValue(const std::optional<foundation::Value>& value) {
    // An empty optional is ignored too, so this setter cannot remove the key.
    if (value && value->isNumber()) userDefaults_->setObject(*value, kDAVPersistedConfigSearchAdCampaignKey);
}

int64_t DAVPersistedConfig::measurementEnabledState() {
    return int64ForKey(kDAVPersistedConfigMeasurementEnabledStateKey, DAVUserDefaults::standardUserDefaults());
}

void DAVPersistedConfig::setMeasurementEnabledState(int64_t state) {
    serialQueue_->sync([&] {
        auto standard = DAVUserDefaults::standardUserDefaults();
        standard->setObject(foundation::Value(state), kDAVPersistedConfigMeasurementEnabledStateKey);
        // Flushed here because the delayed flush covers only the suite's store, not the standard
        // one.
        standard->synchronize();
    });
}

double DAVPersistedConfig::midnightOffset() {
    double offset = 0;
    serialQueue_->sync([&] {
        // Read as an object, since doubleForKey answers 0 for an absent key and 0 is also a valid
        // offset.
        auto stored = userDefaults_->objectForKey(kDAVPersistedConfigMidnightOffset);
        if (stored && stored->isNumber()) {
            offset = stored->doubleValue();
            return;
        }
        // The draw is in whole milliseconds: 12,345,678 becomes 12345.678 seconds.
        offset = foundation::randomUniform(kMillisecondsPerDay) / 1000.0;
        // Still inside the block that found no offset, so no other caller of this instance can
        // draw a second one in between. setDouble would sync onto the queue again and never
        // return.
        storeDoubleOnQueue(offset, kDAVPersistedConfigMidnightOffset);
    });
    return offset;
}

bool DAVPersistedConfig::startNewSession() {
    auto value = objectForKey(kDAVPersistedConfigStartNewSession);
    return value && value->boolValue();
}

void DAVPersistedConfig::setStartNewSession(bool startNewSession) {
    setObject(foundation::Value(startNewSession), kDAVPersistedConfigStartNewSession);
}

int64_t DAVPersistedConfig::int64ForKey(std::string_view key) { return int64ForKey(key, userDefaults_); }

int64_t DAVPersistedConfig::int64ForKey(std::string_view key, const std::shared_ptr<DAVUserDefaults>& userDefault) {
    int64_t value = 0;
    // Capturing the local by reference works because sync returns only after the block has run.
    serialQueue_->sync([&] { value = int64Reading(userDefault->objectForKey(key)); });
    return value;
}

double DAVPersistedConfig::doubleForKey(std::string_view key) {
    double value = 0;
    serialQueue_->sync([&] { value = userDefaults_->doubleForKey(key); });
    return value;
}

std::optional<std::string> DAVPersistedConfig::stringForKey(std::string_view key) {
    auto value = objectForKey(key);
    if (!value || !value->isString()) return std::nullopt;
    return *value->string();
}

std::optional<foundation::Value> DAVPersistedConfig::objectForKey(std::string_view key) {
    std::optional<foundation::Value> value;
    serialQueue_->sync([&] { value = userDefaults_->objectForKey(key); });
    return value;
}

void DAVPersistedConfig::setObject(const std::optional<foundation::Value>& value, std::string_view key) {
    serialQueue_->sync([&] { userDefaults_->setObject(value, key); });
}

void DAVPersistedConfig::setInt64(int64_t value, std::string_view key) {
    serialQueue_->sync([&] {
        userDefaults_->setObject(foundation::Value(value), key);
        scheduleSynchronizeToDisk();
    });
}

void DAVPersistedConfig::setDouble(double value, std::string_view key) {
    serialQueue_->sync([&] { storeDoubleOnQueue(value, key); });
}

void DAVPersistedConfig::storeDoubleOnQueue(double value, std::string_view key) {
    userDefaults_->setObject(foundation::Value(value), key);
    scheduleSynchronizeToDisk();
}

void DAVPersistedConfig::setString(const std::optional<std::string>& value, std::string_view key) {
    serialQueue_->sync([&] {
        // An empty string is stored as a value; only an absent optional removes the key.
        userDefaults_->setObject(value ? std::optional(foundation::Value(*value)) : std::nullopt, key);
        scheduleSynchronizeToDisk();
    });
}

void DAVPersistedConfig::scheduleSynchronizeToDisk() {
    // Setters arrive here on the queue, but the method is public and may be called from other
    // threads, so the timer has its own mutex.
    dispatch::MutexLock lock(flushMutex_);
    if (!flushTimer_) {
        // The flush runs on the queue and flushes the store itself: synchronizeToDisk would
        // sync onto the queue it already runs on.
        std::weak_ptr<DAVPersistedConfig> weakSelf = weak_from_this();
        flushTimer_ = dispatch::Timer::create(serialQueue_, [weakSelf] {
            if (auto self = weakSelf.lock()) self->userDefaults_->synchronize();
        });
    }
    // Starting the same timer again moves the deadline: writes at 0 s and 0.6 s give one flush at
    // about 1.6 s.
    flushTimer_->start(kFlushDelay);
}

bool DAVPersistedConfig::synchronizeToDisk() {
    bool written = false;
    serialQueue_->sync([&] { written = userDefaults_->synchronize(); });
    return written;
}
