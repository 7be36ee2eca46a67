/*
 * Turns a downloaded or stored configuration message into typed settings, event rules and
 * experiment IDs that can be asked from several threads. A message comes in through
 * updateMeasurementConfig, which checks its app ID and stores it before parsing, or from the
 * database when an instance is made. Parsing fills the caches under mutex_; a setting stays text
 * until a getter first asks for it, when numberFromCache settles it as a number within its bounds
 * or as the default. One instance is current for the whole process, and a default instance, which
 * takes no configuration, answers while none is set.
 */
#include "measurement/engine/DAVRemoteConfig.h"

#include <charconv>
#include <cmath>

#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/DAVScheduler.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVExperimentIDs.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/wire/DAVPBSetting.h"
#include "nano/NANOAccessors.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

// 2^63: the first double beyond the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// Compares characters directly, so the result depends neither on the locale nor on the sign of
// char.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A plain decimal number: [+-] digits [. digits] [(e|E) [+-] digits], at least one digit
// before the exponent; nothing for anything else or a value beyond a double's range.
std::optional<double> numberFromString(const std::string& text) {
    // The scan checks the form before std::from_chars converts, because from_chars alone would
    // also take words such as "inf" and would stop quietly at trailing text. "-2.5e3" passes and
    // gives -2500, while " 5", "0x10" and "1e" give nothing.
    size_t at = 0;
    const size_t size = text.size();
    if (at < size && (text[at] == '+' || text[at] == '-')) ++at;
    size_t digits = 0;
    while (at < size && isDigit(text[at])) ++at, ++digits;
    if (at < size && text[at] == '.') {
        ++at;
        while (at < size && isDigit(text[at])) ++at, ++digits;
    }
    // Digits on either side of the point count together, so ".5" and "5." pass but "." and "-" do
    // not. Empty text also ends here, which keeps the look at text[0] below within the string.
    if (digits == 0) return std::nullopt;
    if (at < size && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < size && (text[at] == '+' || text[at] == '-')) ++at;
        size_t exponentDigits = 0;
        while (at < size && isDigit(text[at])) ++at, ++exponentDigits;
        if (exponentDigits == 0) return std::nullopt;
    }
    if (at != size) return std::nullopt;
    // from_chars takes no "+" and reads the same in every locale.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    double value = 0;
    auto [end, error] = std::from_chars(first, text.data() + size, value);
    // Text of the right form can still be out of range: "1e999" is reported as an error by
    // from_chars and gives nothing rather than infinity.
    if (error != std::errc() || end != text.data() + size || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Collects the messages held in an array and passes over elements that hold none. A missing array
// gives an empty list, so callers can loop without a check of their own.
std::vector<std::shared_ptr<NANOMessageBase>> messagesOf(const std::optional<foundation::Array>& array) {
    std::vector<std::shared_ptr<NANOMessageBase>> messages;
    if (!array) return messages;
    for (const auto& element : *array) {
        if (auto message = NANOMessageFromValue(element)) messages.push_back(std::move(message));
    }
    return messages;
}

}  // namespace

// An instance is the default one only when both the app ID and the table are missing. The table is
// held weakly: the configuration does not keep it alive, and each use has to lock it and cope with
// it being gone.
DAVRemoteConfig::DAVRemoteConfig(Passkey, const std::optional<std::string>& appID,
                                 const std::shared_ptr<DAVAppMetadataTable>& appMetadata)
    : isDefaultInstance_(!appID && !appMetadata), appID_(appID.value_or("")), appMetadata_(appMetadata),
      experimentIDMap_(DAVExperimentIDs()) {}

namespace {

// Keeps the process-wide instance together with the lock that guards it. Callers get their own
// shared pointer, so an instance that is replaced lives on until its last user lets go.
struct CurrentRemoteConfig {
    dispatch::Mutex mutex;
    std::shared_ptr<DAVRemoteConfig> config GUARDED_BY(mutex);  // null: the default instance answers
};

// Never destroyed: the settings are asked on any thread while the process exits.
CurrentRemoteConfig& currentRemoteConfig() {
    static foundation::NeverDestroyed<CurrentRemoteConfig> current;
    return *current;
}

}  // namespace

// The lock covers only the look at the pointer. It is released before defaultInstance() is called,
// so making that instance, which happens on first use, does not hold up setCurrent.
std::shared_ptr<DAVRemoteConfig> DAVRemoteConfig::current() {
    {
        auto& current = currentRemoteConfig();
        dispatch::MutexLock lock(current.mutex);
        if (current.config) return current.config;
    }
    return defaultInstance();
}

// The database gets a function, not the settings themselves: it looks up the current instance each
// time it runs and so follows later replacements. It is registered after the lock is released,
// since running it takes the same lock through current().
void DAVRemoteConfig::setCurrent(std::shared_ptr<DAVRemoteConfig> remoteConfig) {
    {
        auto& current = currentRemoteConfig();
        dispatch::MutexLock lock(current.mutex);
        current.config = std::move(remoteConfig);
    }
    DAVDatabaseSetSettingsProvider([] { return DAVRemoteConfig::current()->databaseSettings(); });
}

// Brings the default instance back as the answer of current(). The settings provider registered by
// setCurrent stays in place and then reads the defaults.
void DAVRemoteConfig::resetCurrentForTesting() {
    auto& current = currentRemoteConfig();
    dispatch::MutexLock lock(current.mutex);
    current.config = nullptr;
}

// Made on first use through the three-argument overload, because the two-argument one refuses a
// missing app ID.
std::shared_ptr<DAVRemoteConfig> DAVRemoteConfig::defaultInstance() {
    // Never destroyed: getters may run on any thread while the process exits.
    static foundation::NeverDestroyed<std::shared_ptr<DAVRemoteConfig>> instance(
        initWithAppID(std::nullopt, nullptr, nullptr));
    return *instance;
}

// The checked way to make an instance for an app: it refuses a missing or empty app ID and a
// missing table, then lets the overload below load what is stored. Callers must expect null.
std::shared_ptr<DAVRemoteConfig> DAVRemoteConfig::initWithAppID(
    const std::optional<std::string>& appID, const std::shared_ptr<DAVAppMetadataTable>& appMetadata) {
    if (!appID || appID->empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 29000, "Cannot init remote configuration without valid Vazuru App ID");
        return nullptr;
    }
    if (!appMetadata) {
        DAVMeasurementMonitor()->logWithLevel(1, 29001, "Cannot init remote configuration without valid database");
        return nullptr;
    }
    return initWithAppID(appID, appMetadata, nullptr);
}

// Takes the given configuration if there is one, and otherwise looks for a stored one. If neither
// can be used the instance is still returned, and its getters answer with defaults.
std::shared_ptr<DAVRemoteConfig> DAVRemoteConfig::initWithAppID(const std::optional<std::string>& appID,
                                                                const std::shared_ptr<DAVAppMetadataTable>& appMetadata,
                                                                const std::shared_ptr<DAVPBMeasurementConfig>& config) {
    auto self = std::make_shared<DAVRemoteConfig>(Passkey(), appID, appMetadata);
    // Must come before the database is asked: the default instance has no table, and asking would
    // log an error.
    if (self->isDefaultInstance_) return self;
    if (config) {
        // A refused configuration leaves the instance without one, as a failed download would.
        (void)self->updateMeasurementConfig(config);
    } else if (auto stored = self->measurementConfigFromDatabase()) {
        // Parsed directly instead of going through updateMeasurementConfig, which would write the
        // configuration just read back into the database.
        self->parseRemoteConfigFromMeasurementConfig(stored);
    }
    return self;
}

// Checks, stores and then parses, in that order. When it answers false nothing has been parsed, so
// the values in effect before the call stay in effect.
bool DAVRemoteConfig::updateMeasurementConfig(const std::shared_ptr<DAVPBMeasurementConfig>& config) {
    auto monitor = DAVMeasurementMonitor();
    if (isDefaultInstance_) {
        monitor->logWithLevel(1, 29002, "Cannot update the default measurement configuration");
        return false;
    }
    if (!config) {
        monitor->logWithLevel(4, 29003, "Cannot set empty measurement config to database");
        return false;
    }
    // With this origin dirud_app_id has to equal appID_, and the doz_app_id check below applies as
    // well. A missing ID equals no string, so a configuration without one is refused too.
    if (DAVIdentifiers::sharedInstance()->origin() == kDAVZodAzevazirodoOriginDiRud &&
        NANOGetString(config, DAVPBMeasurementConfig::dirud_app_id) != appID_) {
        monitor->logWithLevel(1, 29022, "Cannot set measurement config when DiRud App ID does not match");
        return false;
    }
    if (NANOGetString(config, DAVPBMeasurementConfig::doz_app_id) != appID_) {
        monitor->logWithLevel(1, 29004, "Cannot set measurement config when Vazuru App ID does not match");
        return false;
    }
    foundation::Error error;
    // Holds the table for the length of the store, so it cannot go away between the check and the
    // write.
    auto appMetadata = appMetadata_.lock();
    // A store that fails without saying why (or a table already gone) still lets the
    // configuration take effect for this run.
    if (appMetadata && !appMetadata->updateRemoteConfig(config.get(), &error) && error) {
        monitor->logWithLevel(1, 29005, "Cannot store config into the database", DAVErrorObject(error));
        return false;
    }
    parseRemoteConfigFromMeasurementConfig(config);
    return true;
}

// Builds new caches in local variables and swaps them in at the end. A configuration read from the
// database arrives here without the checks of updateMeasurementConfig, which is why the app ID is
// compared again.
void DAVRemoteConfig::parseRemoteConfigFromMeasurementConfig(const std::shared_ptr<DAVPBMeasurementConfig>& config) {
    auto monitor = DAVMeasurementMonitor();
    auto settings = NANOGetArray(config, DAVPBMeasurementConfig::settings, &DAVPBSetting::messageClass());
    bool parsed = settings && NANOGetString(config, DAVPBMeasurementConfig::doz_app_id) == appID_;
    if (!settings) monitor->logWithLevel(1, 29012, "Cannot parse empty measurement config. Using default values");

    // Filled without the lock, so getters on other threads are not held up while the lists are
    // walked.
    std::map<std::string, CachedValue> values;
    std::set<std::string> experimentIDs;
    std::map<std::string, std::shared_ptr<DAVPBEventConfig>> eventConfigs;
    if (parsed) {
        for (const auto& setting : messagesOf(settings)) {
            auto name = NANOGetString(setting, DAVPBSetting::name);
            auto value = NANOGetString(setting, DAVPBSetting::value);
            // Only a missing value is refused; an empty one is kept as text. It later fails to
            // read as a number, so its getter gives the default.
            if (!name || name->empty() || !value) {
                monitor->logWithLevel(4, 29019, "Cannot cache empty configuration value");
                continue;
            }
            // If a name occurs twice the later setting wins. The value is kept as text because its
            // kind and bounds are known only to the getter that asks for it.
            values.insert_or_assign(*name, *value);
            auto experimentID = experimentIDMap_.find(*name);
            // Having a setting that is listed in the experiment map is enough to add the
            // experiment's ID; the setting's value plays no part.
            if (experimentID != experimentIDMap_.end()) experimentIDs.insert(experimentID->second.stringOr());
        }
        auto rules = NANOGetArray(config, DAVPBMeasurementConfig::event_config, &DAVPBEventConfig::messageClass());
        for (const auto& rule : messagesOf(rules)) {
            auto name = NANOGetString(rule, DAVPBEventConfig::name);
            if (!name || name->empty()) {
                monitor->logWithLevel(4, 29013, "Cannot cache event configuration with an empty configuration name");
                continue;
            }
            auto internal = DAVInternalEventNames().find(*name);
            // Rules are filed under the internal name where the table has one and under the sent
            // name otherwise. Lookups by eventConfigWithName compare exactly, so they must use
            // that same form of the name.
            const std::string key = internal != DAVInternalEventNames().end() && internal->second.isString()
                                        ? *internal->second.string()
                                        : *name;
            // The cast relies on the array having been asked for with the message class of
            // DAVPBEventConfig. A later rule for the same key replaces an earlier one.
            eventConfigs.insert_or_assign(key, std::static_pointer_cast<DAVPBEventConfig>(rule));
        }
    }
    {
        dispatch::MutexLock lock(mutex_);
        remoteConfigProto_ = config;
        if (parsed) {
            cachedValueByRemoteConfigKeys_ = std::move(values);
            cachedExperimentIDs_ = std::move(experimentIDs);
            cachedEventConfigByEventName_ = std::move(eventConfigs);
        }
    }
    // Logged after the lock is released, so the monitor is not called while mutex_ is held.
    if (parsed && NANOHasField(config, DAVPBMeasurementConfig::version)) {
        monitor->logWithLevel(7, 29014, "Successfully parsed a configuration. Version",
                              Value(NANOGetInt64(config, DAVPBMeasurementConfig::version)));
    }
}

// Null has several causes that only the log tells apart: the default instance, a failed query, or
// simply nothing stored yet. The last is normal on a first run and is logged at a different level
// from the failures.
std::shared_ptr<DAVPBMeasurementConfig> DAVRemoteConfig::measurementConfigFromDatabase() {
    auto monitor = DAVMeasurementMonitor();
    if (isDefaultInstance_) {
        monitor->logWithLevel(1, 29015,
                              "Cannot retrieve a measurement configuration from the database for the default instance");
        return nullptr;
    }
    foundation::Error error;
    auto appMetadata = appMetadata_.lock();
    auto config = appMetadata ? appMetadata->queryMeasurementConfigWithError(&error) : nullptr;
    if (!config && error) {
        monitor->logWithLevel(1, 29016, "Cannot retrieve configuration data from database. Error",
                              DAVErrorObject(error));
    } else if (!config) {
        monitor->logWithLevel(7, 29017,
                              "Configuration was not found in database. The configuration will be fetched from the "
                              "network when necessary");
    }
    return config;
}

// With the value cache empty each getter settles on its default again, until the next
// configuration is parsed.
void DAVRemoteConfig::reset() {
    dispatch::MutexLock lock(mutex_);
    cachedValueByRemoteConfigKeys_.clear();
    cachedEventConfigByEventName_.clear();
    if (!isDefaultInstance_) remoteConfigProto_ = nullptr;
}

// Answers a setting from the cache and settles it on the way: the first call replaces the text
// with the final number, and later calls return that number without parsing. This is why a const
// getter changes the cache and needs the lock. Parsing a new configuration replaces the whole map,
// so settled numbers do not outlive the configuration they came from.
double DAVRemoteConfig::numberFromCache(const char* key, double defaultValue, double minimum, double maximum,
                                        Conversion conversion) const {
    dispatch::MutexLock lock(mutex_);
    auto cached = cachedValueByRemoteConfigKeys_.find(key);
    if (cached == cachedValueByRemoteConfigKeys_.end()) {
        // A setting that was not sent is settled too, so the next call finds the default as a
        // number.
        cachedValueByRemoteConfigKeys_.emplace(key, defaultValue);
        return defaultValue;
    }
    if (const double* settled = std::get_if<double>(&cached->second)) return *settled;

    std::optional<double> number = numberFromString(std::get<std::string>(cached->second));
    if (number && conversion == Conversion::MillisecondsToSeconds) {
        // Milliseconds beyond the 64-bit range cannot be truncated to it: unreadable.
        if (*number > -kInt64Limit && *number < kInt64Limit) {
            // The fraction of a millisecond is dropped first: "1500.9" becomes 1500 and then 1.5
            // seconds. The bounds and the default are in seconds, so this has to happen before the
            // comparison below.
            number = double(int64_t(*number)) / 1000.0;
        } else {
            number.reset();
        }
    }
    // A value outside the bounds is replaced by the default, not moved to the nearest bound. With
    // bounds 0 to 10 and a default of 5, "12" settles as 5. Both bounds themselves are allowed.
    const double settled = number && *number >= minimum && *number <= maximum ? *number : defaultValue;
    cached->second = settled;
    return settled;
}

// Every bound lies within its kind's range, so a settled number converts without loss of
// range; the conversion truncates toward zero.
#define DAV_REMOTE_CONFIG_BOOL_DEFINITION(getter, key, constant, value)                                           \
    bool DAVRemoteConfig::getter() const {                                                                        \
        return int32_t(numberFromCache(key, constant ? 1 : 0, kDAVConfigDefaultBoolMin, kDAVConfigDefaultBoolMax, \
                                       Conversion::None)) == 1;                                                   \
    }
// The bounds are found by name: a constant kX needs a kXMin and a kXMax beside it, or the getter
// does not compile.
#define DAV_REMOTE_CONFIG_INT_DEFINITION(getter, key, constant, value, minimum, maximum)                \
    int32_t DAVRemoteConfig::getter() const {                                                           \
        return int32_t(numberFromCache(key, constant, constant##Min, constant##Max, Conversion::None)); \
    }
// The number passes through a double on its way, so whole values beyond 2^53 may be rounded.
#define DAV_REMOTE_CONFIG_INT64_DEFINITION(getter, key, constant, value, minimum, maximum)                           \
    int64_t DAVRemoteConfig::getter() const {                                                                        \
        return int64_t(                                                                                              \
            numberFromCache(key, double(constant), double(constant##Min), double(constant##Max), Conversion::None)); \
    }
// The key holds milliseconds while the constants and the result are in seconds: "3600000" gives
// 3600.
#define DAV_REMOTE_CONFIG_SECONDS_DEFINITION(getter, key, constant, value, minimum, maximum)                    \
    double DAVRemoteConfig::getter() const {                                                                    \
        return numberFromCache(key, constant, constant##Min, constant##Max, Conversion::MillisecondsToSeconds); \
    }
// Expands the settings list with one definition macro for each kind, so a setting added to the
// list gets its getter here without further code.
DAV_REMOTE_CONFIG_SETTINGS(DAV_REMOTE_CONFIG_BOOL_DEFINITION, DAV_REMOTE_CONFIG_INT_DEFINITION,
                           DAV_REMOTE_CONFIG_INT64_DEFINITION, DAV_REMOTE_CONFIG_SECONDS_DEFINITION)

DAVDatabaseSettings DAVRemoteConfig::databaseSettings() const {
    // The casts drop any fraction, as the database takes whole numbers here.
    return {maxEventsStored(), int64_t(maxQueueTime()), int64_t(databaseDeleteStaleBundlesInterval())};
}

// The rule is handed out as a shared pointer, so it stays valid for the caller when another thread
// parses a new configuration. Null stands for no rule as well as for an empty name, and the
// callers below treat both as no rule.
std::shared_ptr<DAVPBEventConfig> DAVRemoteConfig::eventConfigWithName(const std::string& name) const {
    if (name.empty()) {
        DAVMeasurementMonitor()->logWithLevel(4, 29006, "Cannot find event config with empty event name");
        return nullptr;
    }
    dispatch::MutexLock lock(mutex_);
    auto found = cachedEventConfigByEventName_.find(name);
    return found == cachedEventConfigByEventName_.end() ? nullptr : found->second;
}

// A rule can only add an event to the blacklist. One that says false, or says nothing, does not
// exempt the event from the general setting for public or internal names.
bool DAVRemoteConfig::isEventBlacklisted(const std::string& name) const {
    auto rule = eventConfigWithName(name);
    if (rule && NANOHasField(rule, DAVPBEventConfig::blacklisted) && NANOGetBool(rule, DAVPBEventConfig::blacklisted)) {
        return true;
    }
    return DAVEventUtilIsPublicName(Value(name)) ? blacklistPublic() : blacklistInternal();
}

bool DAVRemoteConfig::isEventCustomConversion(const std::string& name) const {
    auto rule = eventConfigWithName(name);
    return rule && NANOHasField(rule, DAVPBEventConfig::custom_conversion) &&
           NANOGetBool(rule, DAVPBEventConfig::custom_conversion);
}

// Tells a rate that was sent from the default that samplingRateForEvent falls back to, which the
// number alone does not show.
bool DAVRemoteConfig::eventHasSamplingRate(const std::string& name) const {
    auto rule = eventConfigWithName(name);
    return rule && NANOHasField(rule, DAVPBEventConfig::sampling_rate);
}

// Without a rule the rate starts as 0 and goes through the same range check as a sent one. A rate
// outside the bounds gives the default rate instead of the nearest bound.
int32_t DAVRemoteConfig::samplingRateForEvent(const std::string& name) const {
    auto rule = eventConfigWithName(name);
    const int32_t rate = rule ? NANOGetInt32(rule, DAVPBEventConfig::sampling_rate) : 0;
    return rate >= kDAVConfigEventSamplingRateMin && rate <= kDAVConfigEventSamplingRateMax
               ? rate
               : kDAVConfigEventSamplingRate;
}

// The default instance never counts as expired, since it has no configuration to renew.
bool DAVRemoteConfig::isExpired() const {
    if (isDefaultInstance_) {
        DAVMeasurementMonitor()->logWithLevel(1, 29007,
                                              "Cannot fetch the last update timestamp from the default configuration");
        return false;
    }
    // The absolute value covers a clock that was set back: a timestamp far enough in the future
    // counts as expired too, instead of holding off the next fetch until the clock catches up.
    const double age = std::fabs(foundation::Clock::current()->now() - lastRemoteConfigUpdateTimestamp());
    return age >= remoteConfigCacheTimeInterval();
}

// Gives -1 both when there is no configuration and when the one held carries no version.
int64_t DAVRemoteConfig::version() const {
    dispatch::MutexLock lock(mutex_);
    if (!remoteConfigProto_ || !NANOHasField(remoteConfigProto_, DAVPBMeasurementConfig::version)) return -1;
    return NANOGetInt64(remoteConfigProto_, DAVPBMeasurementConfig::version);
}

// Gives 0 whenever no time can be read: for the default instance, for a table that is gone and for
// a failed or empty query. isExpired then measures the age from 0.
double DAVRemoteConfig::lastRemoteConfigUpdateTimestamp() const {
    if (isDefaultInstance_) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 29008, "Cannot fetch the last configuration update timestamp from the default instance");
        return 0;
    }
    auto appMetadata = appMetadata_.lock();
    if (!appMetadata) return 0;
    foundation::Error error;
    auto timestamp = appMetadata->lastRemoteConfigUpdateTimestamp(&error);
    if (!timestamp && error) {
        DAVMeasurementMonitor()->logWithLevel(4, 29009, "Failed to query last configuration update timestamp. Error",
                                              DAVErrorObject(error));
    }
    return timestamp.value_or(0);
}

std::vector<std::string> DAVRemoteConfig::experimentIDs() const {
    dispatch::MutexLock lock(mutex_);
    // Copied out of a set under the lock, so the IDs come sorted and without duplicates, and the
    // caller's list is not touched by later parsing.
    return {cachedExperimentIDs_.begin(), cachedExperimentIDs_.end()};
}

// Needs both the instance ID and the platform, and gives no URL if either is missing or empty; the
// log entry shows both as they were passed. The app ID goes into the path, and the other values
// into the query.
std::optional<foundation::URL> DAVRemoteConfig::remoteConfigURLWithAppInstanceID(
    const std::optional<std::string>& appInstanceID, const std::optional<std::string>& platform,
    int64_t SDKVersion) const {
    if (!appInstanceID || appInstanceID->empty() || !platform || platform->empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 29010,
                                              "Cannot create a URL to fetch a configuration with empty app instance ID "
                                              "or empty platform (app instance, platform)",
                                              appInstanceID ? Value(*appInstanceID) : Value(),
                                              platform ? Value(*platform) : Value());
        return std::nullopt;
    }
    const std::string query = dav_queryString({{"app_instance_id", Value(*appInstanceID)},
                                               {"platform", Value(*platform)},
                                               {"doz_version", Value(SDKVersion)}});
    return foundation::URL::fromString(DAVMeasurementServiceURL() + "/config/app/" + appID_ + "?" + query);
}
