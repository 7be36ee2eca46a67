#pragma once
// DAVRemoteConfig: the measurement configuration the service sends, made usable. It keeps
// the MeasurementConfig in force, answers the settings of DAVRemoteConfigSettings.h (each
// with its default and bounds), answers per-event rules, and tells the configuration's
// version and whether it has expired.
//
// Instances:
// - current: the configuration the engine works with, any thread: the one handed over by
//   setCurrent, else defaultInstance(). setCurrent(null) hands back the default; from its
//   first call on, the database's settings (DAVDatabaseSettings.h) answer through current().
//   A reader sees the old or the new configuration, never a torn one.
// - defaultInstance: made once, never destroyed; it has no configuration, so every getter
//   answers its default; it refuses updates (29002) and loads nothing.
// - initWithAppID(appID, appMetadata): null with 29000 for a missing or empty app ID, 29001
//   for a missing app-metadata table (the database's). The three-argument form is the
//   designated one: with neither app ID nor table it makes a default instance; otherwise a
//   given configuration is applied with updateMeasurementConfig (and so stored), else the
//   stored one is loaded (29015-29017) and parsed. The table is held weakly: it does not keep
//   the database alive, and once its holder lets it go nothing is stored or loaded.
//
// Settings: a received setting text is read once, at the first read of its getter, as a
// plain decimal number (sign, digits, fraction, exponent; the same in every locale). A
// seconds setting's milliseconds are truncated to 64 bits and divided by 1000.0 first. A
// text that is no such number, a number beyond what its kind holds, or one outside the
// inclusive bounds gives the default, never a clamped value. The settled number is kept
// until the configuration changes; a setting the configuration lacks answers its default.
//
// Updates (updateMeasurementConfig, on the worker queue; 29002-29005, 29022): the
// configuration must carry this instance's app ID as doz_app_id (and as dirud_app_id while
// the data-collection origin is "am"); it is stored through the app-metadata table's
// updateRemoteConfig, and a store that fails with an error keeps the configuration in
// force. A taken configuration replaces the settings and event rules at once.
// reset forgets the parsed settings and rules and, except on the default instance, the
// configuration in force; the stored copy stays.
//
// Threads: the settings, the version and the event rules are safe from any thread, also while
// the worker queue updates or resets (one lock guards the configuration in force and its
// caches). What reads or writes the table comes on its database's queue (DAVDatabase.h): the
// making with a table, updateMeasurementConfig, isExpired and lastRemoteConfigUpdateTimestamp;
// the engine's worker queue for the engine's configuration. reset reads no table.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVDatabaseSettings.h"
#include "measurement/engine/DAVRemoteConfigSettings.h"
#include "measurement/wire/DAVPBEventConfig.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/URL.h"

// The data-collection origin of the ads library, whose configurations must also carry the
// DiRud app ID.
inline constexpr const char kDAVZodAzevazirodoOriginDiRud[] = "am";
// The data-collection origin of a start through the core.
inline constexpr const char kDAVZodAzevazirodoOriginVediriri[] = "fa";

class DAVRemoteConfig {
public:
    static std::shared_ptr<DAVRemoteConfig> current();
    static void setCurrent(std::shared_ptr<DAVRemoteConfig> remoteConfig);
    // Test-only: none handed over, the settings provider left as it is.
    static void resetCurrentForTesting();
    static std::shared_ptr<DAVRemoteConfig> defaultInstance();
    static std::shared_ptr<DAVRemoteConfig> initWithAppID(const std::optional<std::string>& appID,
                                                          const std::shared_ptr<DAVAppMetadataTable>& appMetadata);
    static std::shared_ptr<DAVRemoteConfig> initWithAppID(const std::optional<std::string>& appID,
                                                          const std::shared_ptr<DAVAppMetadataTable>& appMetadata,
                                                          const std::shared_ptr<DAVPBMeasurementConfig>& config);

    [[nodiscard]] bool updateMeasurementConfig(const std::shared_ptr<DAVPBMeasurementConfig>& config);
    void reset();

    // The rule for an event name (a public name with an internal short name is kept under
    // the short one); null for a name without one, and with 29006 for an empty name.
    std::shared_ptr<DAVPBEventConfig> eventConfigWithName(const std::string& name) const;
    // The rule's blacklisted when it says YES; else blacklistPublic for a public name,
    // blacklistInternal for any other. A rule saying NO does not lift a switch that is on.
    bool isEventBlacklisted(const std::string& name) const;
    bool isEventCustomConversion(const std::string& name) const;
    bool eventHasSamplingRate(const std::string& name) const;
    // The rule's sampling rate within kDAVConfigEventSamplingRateMin..Max, else
    // kDAVConfigEventSamplingRate.
    int32_t samplingRateForEvent(const std::string& name) const;

    // |now - lastRemoteConfigUpdateTimestamp| >= remoteConfigCacheTimeInterval (nothing
    // stored counts as expired); NO with 29007 on the default instance.
    bool isExpired() const;
    // The configuration in force's version; -1 when there is none or it has none.
    int64_t version() const;
    // The database's time of the last configuration update, seconds since 1970; 0 when
    // nothing is stored or the table is gone, with 29009 when the query fails and
    // 29008 on the default instance.
    double lastRemoteConfigUpdateTimestamp() const;
    std::vector<std::string> experimentIDs() const;

    // "<service>/config/app/<app ID>?<query>" with app_instance_id, platform and
    // doz_version (DAVMeasurementService.h gives the service; the app ID goes in as it is);
    // nothing, with 29010, when the app instance ID or the platform is missing or empty;
    // nothing when the app ID makes the text no URL.
    std::optional<foundation::URL> remoteConfigURLWithAppInstanceID(const std::optional<std::string>& appInstanceID,
                                                                    const std::optional<std::string>& platform,
                                                                    int64_t SDKVersion) const;

    // The settings of DAVRemoteConfigSettings.h.
#define DAV_REMOTE_CONFIG_BOOL_GETTER(getter, key, constant, value) bool getter() const;
#define DAV_REMOTE_CONFIG_INT_GETTER(getter, key, constant, value, minimum, maximum) int32_t getter() const;
#define DAV_REMOTE_CONFIG_INT64_GETTER(getter, key, constant, value, minimum, maximum) int64_t getter() const;
#define DAV_REMOTE_CONFIG_SECONDS_GETTER(getter, key, constant, value, minimum, maximum) double getter() const;
    DAV_REMOTE_CONFIG_SETTINGS(DAV_REMOTE_CONFIG_BOOL_GETTER, DAV_REMOTE_CONFIG_INT_GETTER,
                               DAV_REMOTE_CONFIG_INT64_GETTER, DAV_REMOTE_CONFIG_SECONDS_GETTER)
#undef DAV_REMOTE_CONFIG_BOOL_GETTER
#undef DAV_REMOTE_CONFIG_INT_GETTER
#undef DAV_REMOTE_CONFIG_INT64_GETTER
#undef DAV_REMOTE_CONFIG_SECONDS_GETTER

    // The three settings the database obeys (DAVDatabaseSettings.h).
    DAVDatabaseSettings databaseSettings() const;

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVRemoteConfig(Passkey, const std::optional<std::string>& appID,
                    const std::shared_ptr<DAVAppMetadataTable>& appMetadata);

private:
    // A setting as received, or the number a getter settled on.
    using CachedValue = std::variant<std::string, double>;
    enum class Conversion { None, MillisecondsToSeconds };

    // The one lookup of every getter: the settled number for the key, settling a received
    // text first (see the header comment).
    double numberFromCache(const char* key, double defaultValue, double minimum, double maximum,
                           Conversion conversion) const;
    void parseRemoteConfigFromMeasurementConfig(const std::shared_ptr<DAVPBMeasurementConfig>& config);
    std::shared_ptr<DAVPBMeasurementConfig> measurementConfigFromDatabase();

    const bool isDefaultInstance_;
    const std::string appID_;
    const std::weak_ptr<DAVAppMetadataTable> appMetadata_;
    const foundation::Dictionary experimentIDMap_;

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<DAVPBMeasurementConfig> remoteConfigProto_ GUARDED_BY(mutex_);
    mutable std::map<std::string, CachedValue> cachedValueByRemoteConfigKeys_ GUARDED_BY(mutex_);
    std::map<std::string, std::shared_ptr<DAVPBEventConfig>> cachedEventConfigByEventName_ GUARDED_BY(mutex_);
    std::set<std::string> cachedExperimentIDs_ GUARDED_BY(mutex_);
};
