#pragma once
// DAVPersistedConfig: the measurement engine's persisted state, in the measurement user
// defaults suite "com.vazuru.doz.measurement" (DAVUserDefaults), under keys that begin with
// "/vazuru/measurement/".
//
// Access paths (the getter's answer for an absent key in brackets):
// - double [0]: the number's reading; the setter stores the double and arms the flush;
// - int64 [0]: the number's reading, 0 for anything that is not a number; the setter
//   stores the integer and arms the flush;
// - string [nothing]: the stored string (nothing for another kind); the setter stores it,
//   nothing removes the key, and arms the flush;
// - object [nothing]: the stored value; the setter stores it or removes the key; no flush
//   armed here (the store's own synchronise follows);
// - bool [false]: the number's truth; the setter stores a boolean; no flush armed here;
// - searchAdCampaignValue: read and written without the queue; the setter stores numbers
//   (and booleans) only, anything else changes nothing;
// - measurementEnabledState: the int64 reading of "/vazuru/measurement/
//   measurement_enabled_state" in the standard measurement user defaults, where the core
//   writes it too; the setter synchronises that store at once. clearValues leaves it.
// - midnightOffset: drawn on first read, uniformly in [0, 86400) seconds with three
//   decimals, stored (arming the flush) and kept until clearValues; read and drawn in one
//   visit of the queue, so an install has exactly one.
//
// Every access but the search-ad flag runs synchronously on the serial queue
// "DAVPersistedConfig": calls from any thread are serialised and return with their effect
// done; none may come from that queue itself. The delayed flush (one 1.0 s after the last
// arming, on the installed clock) runs on that queue and flushes the suite directly.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "measurement/foundation/DAVUserDefaults.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Value.h"

inline constexpr const char kDAVPersistedConfigName[] = "com.vazuru.doz.measurement";

inline constexpr const char kDAVPersistedConfigLastDeleteStaleBundlesTimestamp[] =
    "/vazuru/measurement/last_delete_stale";
inline constexpr const char kDAVPersistedConfigSearchAdCampaignKey[] = "/vazuru/measurement/is_search_ad_campaign";
inline constexpr const char kDAVPersistedConfigLastSearchAdLookupTimestampKey[] =
    "/vazuru/measurement/search_ad_last_attempt_timestamp";
inline constexpr const char kDAVPersistedConfigNumberOfSearchAdRetriesKey[] =
    "/vazuru/measurement/search_ad_number_of_retries";
inline constexpr const char kDAVPersistedConfigAppInstanceID[] = "/vazuru/measurement/app_instance_id";
inline constexpr const char kDAVPersistedConfigAppIDFromDOZ[] = "/vazuru/measurement/doz_app_id";
inline constexpr const char kDAVPersistedConfigAppIDFromDiRud[] = "/vazuru/measurement/dirud_app_id";
inline constexpr const char kDAVPersistedConfigHashedIDFA[] = "/vazuru/measurement/hashed_idfa";
inline constexpr const char kDAVPersistedConfigMeasurementEnabledStateKey[] =
    "/vazuru/measurement/measurement_enabled_state";
inline constexpr const char kDAVPersistedConfigLastBackoffTimestamp[] = "/vazuru/measurement/last_backoff";
inline constexpr const char kDAVPersistedConfigLastSuccessfulUploadTimestamp[] =
    "/vazuru/measurement/last_successful_upload";
inline constexpr const char kDAVPersistedConfigLastFailedUploadTimestamp[] = "/vazuru/measurement/last_failed_upload";
inline constexpr const char kDAVPersistedConfigAppVersion[] = "/vazuru/measurement/app_version";
inline constexpr const char kDAVPersistedConfigOSVersion[] = "/vazuru/measurement/os_version";
inline constexpr const char kDAVPersistedConfigMidnightOffset[] = "/vazuru/measurement/midnight_offset";
inline constexpr const char kDAVPersistedConfigLastMonitorDataSampledTimestamp[] =
    "/vazuru/measurement/last_monitor_data_sampled_timestamp";
inline constexpr const char kDAVPersistedConfigFirstOpenTimestampMillis[] =
    "/vazuru/measurement/first_open_timestamp_ms";
inline constexpr const char kDAVPersistedConfigRemoteConfigLastModifiedKey[] =
    "/vazuru/measurement/last_modified_since_key";
inline constexpr const char kDAVPersistedConfigDeferredAnalyticsCollection[] =
    "/vazuru/measurement/deferred_analytics_collection";
inline constexpr const char kDAVPersistedConfigLoadTimestampValue[] = "/vazuru/measurement/load_timestamp";
inline constexpr const char kDAVPersistedConfigAllowPersonalizedAds[] = "/vazuru/measurement/allow_personalized_ads";
inline constexpr const char kDAVPersistedConfigStartNewSession[] = "/vazuru/measurement/start_new_session";
inline constexpr const char kDAVPersistedConfigLastSessionActivityClockTime[] =
    "/vazuru/measurement/last_engagement_end";
inline constexpr const char kDAVPersistedConfigEngagementTimeBeforeSessionStart[] =
    "/vazuru/measurement/et_before_session_start";
inline constexpr const char kDAVPersistedConfigSessionNumber[] = "/vazuru/measurement/session_number";

class DAVPersistedConfig : public std::enable_shared_from_this<DAVPersistedConfig> {
public:
    // The one instance on kDAVPersistedConfigName, made on first use; should that ever
    // fail, each call reports 27001 at level 1 and answers null.
    static std::shared_ptr<DAVPersistedConfig> sharedInstance();
    // Null for an empty name (initWithSuiteName:).
    static std::shared_ptr<DAVPersistedConfig> create(const std::string& suiteName);

    const std::string& name() const { return name_; }
    // Removes every key of the suite (not the enabled state).
    void clearValues();

    double lastDeleteStaleBundlesTimestamp() {
        return doubleForKey(kDAVPersistedConfigLastDeleteStaleBundlesTimestamp);
    }
    void setLastDeleteStaleBundlesTimestamp(double v) {
        setDouble(v, kDAVPersistedConfigLastDeleteStaleBundlesTimestamp);
    }
    std::optional<foundation::Value> searchAdCampaignValue() const;
    void setSearchAdCampaignValue(const std::optional<foundation::Value>& value);
    double lastSearchAdLookUpTimestamp() { return doubleForKey(kDAVPersistedConfigLastSearchAdLookupTimestampKey); }
    void setLastSearchAdLookUpTimestamp(double v) { setDouble(v, kDAVPersistedConfigLastSearchAdLookupTimestampKey); }
    int64_t searchAdRetryCount() { return int64ForKey(kDAVPersistedConfigNumberOfSearchAdRetriesKey); }
    void setSearchAdRetryCount(int64_t v) { setInt64(v, kDAVPersistedConfigNumberOfSearchAdRetriesKey); }
    std::optional<std::string> appInstanceID() { return stringForKey(kDAVPersistedConfigAppInstanceID); }
    // What is stored under the app instance ID's key, of any kind (appInstanceID answers text only).
    std::optional<foundation::Value> storedAppInstanceID() { return objectForKey(kDAVPersistedConfigAppInstanceID); }
    void setAppInstanceID(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigAppInstanceID); }
    std::optional<std::string> appIDFromDOZ() { return stringForKey(kDAVPersistedConfigAppIDFromDOZ); }
    void setAppIDFromDOZ(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigAppIDFromDOZ); }
    std::optional<std::string> appIDFromDiRud() { return stringForKey(kDAVPersistedConfigAppIDFromDiRud); }
    void setAppIDFromDiRud(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigAppIDFromDiRud); }
    std::optional<std::string> hashedIDFA() { return stringForKey(kDAVPersistedConfigHashedIDFA); }
    void setHashedIDFA(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigHashedIDFA); }
    int64_t measurementEnabledState();
    void setMeasurementEnabledState(int64_t state);
    double lastBackoffTimestamp() { return doubleForKey(kDAVPersistedConfigLastBackoffTimestamp); }
    void setLastBackoffTimestamp(double v) { setDouble(v, kDAVPersistedConfigLastBackoffTimestamp); }
    double lastSuccessfulUploadTimestamp() { return doubleForKey(kDAVPersistedConfigLastSuccessfulUploadTimestamp); }
    void setLastSuccessfulUploadTimestamp(double v) { setDouble(v, kDAVPersistedConfigLastSuccessfulUploadTimestamp); }
    double lastFailedUploadTimestamp() { return doubleForKey(kDAVPersistedConfigLastFailedUploadTimestamp); }
    void setLastFailedUploadTimestamp(double v) { setDouble(v, kDAVPersistedConfigLastFailedUploadTimestamp); }
    std::optional<std::string> appVersion() { return stringForKey(kDAVPersistedConfigAppVersion); }
    void setAppVersion(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigAppVersion); }
    std::optional<std::string> osVersion() { return stringForKey(kDAVPersistedConfigOSVersion); }
    void setOSVersion(const std::optional<std::string>& v) { setString(v, kDAVPersistedConfigOSVersion); }
    double midnightOffset();
    double lastMonitorDataSampledTimestamp() {
        return doubleForKey(kDAVPersistedConfigLastMonitorDataSampledTimestamp);
    }
    void setLastMonitorDataSampledTimestamp(double v) {
        setDouble(v, kDAVPersistedConfigLastMonitorDataSampledTimestamp);
    }
    int64_t firstOpenTimestampMilliseconds() { return int64ForKey(kDAVPersistedConfigFirstOpenTimestampMillis); }
    void setFirstOpenTimestampMilliseconds(int64_t v) { setInt64(v, kDAVPersistedConfigFirstOpenTimestampMillis); }
    std::optional<std::string> configServerLastModifiedString() {
        return stringForKey(kDAVPersistedConfigRemoteConfigLastModifiedKey);
    }
    void setConfigServerLastModifiedString(const std::optional<std::string>& v) {
        setString(v, kDAVPersistedConfigRemoteConfigLastModifiedKey);
    }
    std::optional<foundation::Value> deferredAnalyticsCollection() {
        return objectForKey(kDAVPersistedConfigDeferredAnalyticsCollection);
    }
    void setDeferredAnalyticsCollection(const std::optional<foundation::Value>& v) {
        setObject(v, kDAVPersistedConfigDeferredAnalyticsCollection);
    }
    std::optional<foundation::Value> loadTimestampValue() {
        return objectForKey(kDAVPersistedConfigLoadTimestampValue);
    }
    void setLoadTimestampValue(const std::optional<foundation::Value>& v) {
        setObject(v, kDAVPersistedConfigLoadTimestampValue);
    }
    std::optional<foundation::Value> allowPersonalizedAds() {
        return objectForKey(kDAVPersistedConfigAllowPersonalizedAds);
    }
    void setAllowPersonalizedAds(const std::optional<foundation::Value>& v) {
        setObject(v, kDAVPersistedConfigAllowPersonalizedAds);
    }
    bool startNewSession();
    void setStartNewSession(bool startNewSession);
    double lastSessionActivityClockTime() { return doubleForKey(kDAVPersistedConfigLastSessionActivityClockTime); }
    void setLastSessionActivityClockTime(double v) { setDouble(v, kDAVPersistedConfigLastSessionActivityClockTime); }
    double engagementTimeBeforeSessionStart() {
        return doubleForKey(kDAVPersistedConfigEngagementTimeBeforeSessionStart);
    }
    void setEngagementTimeBeforeSessionStart(double v) {
        setDouble(v, kDAVPersistedConfigEngagementTimeBeforeSessionStart);
    }
    int64_t sessionNumber() { return int64ForKey(kDAVPersistedConfigSessionNumber); }
    void setSessionNumber(int64_t v) { setInt64(v, kDAVPersistedConfigSessionNumber); }

    // Generic accessors over any key of the suite (or of the store given).
    int64_t int64ForKey(std::string_view key);
    int64_t int64ForKey(std::string_view key, const std::shared_ptr<DAVUserDefaults>& userDefault);
    double doubleForKey(std::string_view key);
    std::optional<std::string> stringForKey(std::string_view key);
    void setInt64(int64_t value, std::string_view key);
    void setDouble(double value, std::string_view key);
    void setString(const std::optional<std::string>& value, std::string_view key);

    // Arms (or re-arms) the flush 1.0 s from now.
    void scheduleSynchronizeToDisk();
    // Flushes the suite now, on the queue: whether every change is on disk.
    bool synchronizeToDisk();

    // Forgets the shared instance (test-only).
    static void resetForTesting();

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVPersistedConfig(Passkey, const std::string& suiteName);

private:
    std::optional<foundation::Value> objectForKey(std::string_view key);
    void setObject(const std::optional<foundation::Value>& value, std::string_view key);
    // The double path's store and flush, for code already on the queue.
    void storeDoubleOnQueue(double value, std::string_view key);

    const std::string name_;
    const std::shared_ptr<DAVUserDefaults> userDefaults_;
    const std::shared_ptr<dispatch::Queue> serialQueue_;
    dispatch::Mutex flushMutex_;
    std::shared_ptr<dispatch::Timer> flushTimer_ GUARDED_BY(flushMutex_);
};
