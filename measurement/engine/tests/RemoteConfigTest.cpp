// The remote settings: every setting's default and bounds, the reading of setting texts,
// refused configurations, event rules, expiry, the request URL, concurrent readers and the
// engine's class accessor.

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "platform/foundation/Locale.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ScopedEnvironment.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// How a setting's text is formed and its answer read. Seconds are sent as milliseconds but
// answered in seconds; the other kinds are sent and answered in the same unit, with bools as 0 or
// 1.
enum class Kind { Bool, Int, Int64, Seconds };

// One setting's contract. Both bounds are inclusive, and a value outside them gives the default
// rather than the nearest bound.
struct Expected {
    const char* key;
    Kind kind;
    // Doubles serve all four kinds, since the integers listed here are small enough to be held
    // exactly and compared with EXPECT_EQ.
    double defaultValue, minimum, maximum;  // seconds for Kind::Seconds
};

// The settings as the service documents them, written out independently of the code's table.
const std::vector<Expected>& expectedSettings() {
    // Built once, at the first call, and then shared by reference. When a setting is added to or
    // removed from the code's table, this list and the counts of 64 in the tests must change with
    // it.
    static const std::vector<Expected> settings{
        {"measurement.upload.backoff_period", Kind::Seconds, 43200, 3600, 604800},
        {"measurement.search_ad_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.audience.max_count", Kind::Int, 50, 0, 500},
        {"measurement.audience.filter_max_count_per_audience", Kind::Int, 10, 0, 100},
        {"measurement.audience.filter_result_max_count", Kind::Int, 200, 0, 2000},
        {"measurement.audience.parameter_max_count_filter", Kind::Int, 25, 0, 250},
        {"measurement.audience.dynamic_filters", Kind::Bool, 1, 0, 1},
        {"measurement.audience.sequence_filters", Kind::Bool, 1, 0, 1},
        {"measurement.audience.scoped_filters", Kind::Bool, 0, 0, 1},
        {"measurement.audience.session_scoped_event_aggregates", Kind::Bool, 0, 0, 1},
        {"measurement.audience.session_scoped_user_engagement", Kind::Bool, 0, 0, 1},
        {"measurement.audience.filter_type_validation", Kind::Bool, 0, 0, 1},
        {"measurement.audience.use_bundle_timestamp_for_property_filters", Kind::Bool, 0, 0, 1},
        {"measurement.upload.stale_data_deletion_interval", Kind::Seconds, 86400, 3600, 604800},
        {"measurement.upload.max_queue_time", Kind::Seconds, 2419200, 604800, 7862400},
        {"measurement.ad_id_cache_time", Kind::Seconds, 1, 0, 86400},
        {"measurement.identity.identifier_for_vendor_collection_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.event.beta_iap_subscription_nonconsumable_report", Kind::Bool, 1, 0, 1},
        {"measurement.event.alpha_iap_introductory_offer_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.event.iap_subscription_events_enabled", Kind::Bool, 0, 0, 1},
        {"measurement.monitoring.sample_period_millis", Kind::Seconds, 86400, 0, 604800},
        {"measurement.network.background_session_enabled", Kind::Bool, 0, 0, 1},
        {"measurement.network.network_timeout", Kind::Seconds, 60, 30, 3600},
        {"measurement.session.default_minimum_interval", Kind::Seconds, 10, 0, 86400},
        {"measurement.session.default_timeout_interval", Kind::Seconds, 1800, 0, 86400},
        {"measurement.session.event_user_engagement_interval", Kind::Seconds, 3600, 0, 86400},
        {"measurement.sessions.session_id_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.sessions.immediate_start_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.sessions.background_sessions_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.sessions.session_number_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.collection.efficient_engagement_reporting_enabled", Kind::Bool, 0, 0, 1},
        {"measurement.collection.redundant_engagement_removal_enabled", Kind::Bool, 0, 0, 1},
        {"measurement.upload.upload_when_app_in_background_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.upload.dedupe_purchases_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.upload.max_conversions_per_day", Kind::Int, 500, 0, 1000000},
        {"measurement.upload.max_events_per_day", Kind::Int, 100000, 0, 1000000},
        {"measurement.upload.max_public_events_per_day", Kind::Int, 50000, 0, 1000000},
        {"measurement.upload.max_error_events_per_day", Kind::Int, 1000, 0, 1000000},
        {"measurement.lifetimevalue.max_currency_tracked", Kind::Int, 4, 1, 100},
        {"measurement.store.max_stored_events_per_app", Kind::Int, 100000, 0, 1000000},
        {"measurement.upload.interval", Kind::Seconds, 3600, 15, 86400},
        {"measurement.upload.initial_upload_delay_time", Kind::Seconds, 15, 1, 86400},
        {"measurement.upload.max_bundles", Kind::Int64, 100, 1, 10000},
        {"measurement.upload.max_events_per_bundle", Kind::Int64, 1000, 1, 1000000},
        {"measurement.upload.max_batch_size", Kind::Int64, 65536, 0, 10485760},
        {"measurement.upload.retry_count", Kind::Int, 6, 1, 24},
        {"measurement.upload.retry_time", Kind::Seconds, 1800, 60, 86400},
        {"measurement.upload.max_bundles_created_per_iteration", Kind::Int, 100, 1, 10000},
        {"measurement.upload.max_realtime_events_per_day", Kind::Int, 10, 0, 10},
        {"measurement.upload.debug_upload_interval", Kind::Seconds, 1, 1, 15},
        {"measurement.upload.realtime_upload_interval", Kind::Seconds, 10, 10, 15},
        {"measurement.upload.blacklist_internal", Kind::Bool, 0, 0, 1},
        {"measurement.upload.blacklist_public", Kind::Bool, 0, 0, 1},
        {"measurement.event_sampling_enabled", Kind::Bool, 0, 0, 1},
        {"measurement.sampling.time_zone_offset_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.account.time_zone_offset_minutes", Kind::Int, 0, -900, 900},
        {"measurement.quality.checksum", Kind::Bool, 0, 0, 1},
        {"measurement.personalized_ads_feature_enabled", Kind::Bool, 1, 0, 1},
        {"measurement.lifecycle.app_backgrounded_tracking", Kind::Bool, 0, 0, 1},
        {"measurement.lifecycle.app_in_background_parameter", Kind::Bool, 0, 0, 1},
        {"measurement.lifecycle.app_backgrounded_engagement", Kind::Bool, 0, 0, 1},
        {"measurement.config.cache_time", Kind::Seconds, 3600, 60, 86400},
        {"measurement.api.reset_analytics_data", Kind::Bool, 1, 0, 1},
        {"measurement.screen.vediriri_performance_delegate", Kind::Bool, 1, 0, 1},
    };
    return settings;
}

using Getter = std::function<double(const DAVRemoteConfig&)>;

// Each getter of the code's table by its key, answering a number (bools 0 or 1).
const std::map<std::string, Getter>& getters() {
// The settings table takes four macros. Passing this one in all four places turns each row into a
// pair of key and lambda, whatever its type; the row's remaining columns land in the variadic part
// and are dropped. double() brings bools and integers to one return type.
#define GETTER(getter, key, ...) {key, [](const DAVRemoteConfig& config) { return double(config.getter()); }},
    // A key used by two rows would leave a single entry in the map, which the comparison of key
    // sets and their size would then reveal.
    static const std::map<std::string, Getter> table{DAV_REMOTE_CONFIG_SETTINGS(GETTER, GETTER, GETTER, GETTER)};
#undef GETTER
    return table;
}

// at() throws for a key the table lacks, so keys must come from the code's table or have been
// compared with it first.
double read(const DAVRemoteConfig& config, const std::string& key) { return getters().at(key)(config); }

// The text the service sends for a value of the setting's kind (seconds go as milliseconds).
std::string text(const Expected& setting, double value, double millisecondsOff = 0) {
    // A 15-second minimum becomes "15000", and with an offset of -1 "14999", so bounds are probed
    // at one millisecond's distance.
    if (setting.kind == Kind::Seconds) return std::to_string(int64_t(value * 1000 + millisecondsOff));
    // Without a millisecond form the offset counts whole units: a maximum of 24 with an offset of
    // 1 becomes "25", and a bool's minimum with -1 becomes "-1".
    return std::to_string(int64_t(value + millisecondsOff));
}

// Makes one configuration that holds all the expected settings, with the callback choosing the
// text for each.
Settings everySetting(const std::function<std::string(const Expected&)>& value) {
    Settings settings;
    for (const auto& setting : expectedSettings()) settings.emplace_back(setting.key, value(setting));
    return settings;
}

class DAVRemoteConfigSettingsTest : public RemoteConfigFixture {};

TEST_F(DAVRemoteConfigSettingsTest, EverySettingKeepsItsBoundsAndOtherwiseAnswersItsDefault) {
    std::set<std::string> expectedKeys;
    for (const auto& setting : expectedSettings()) expectedKeys.insert(setting.key);
    std::set<std::string> keys;
    for (const auto& [key, getter] : getters()) keys.insert(key);
    // The key sets are compared before any value is read. A setting missing on either side then
    // stops the test here with both sets printed, instead of throwing from at() later.
    ASSERT_EQ(keys, expectedKeys);
    ASSERT_EQ(keys.size(), 64u);

    // Reads through remoteConfig_ at the time of the call, so it checks whichever configuration
    // was taken last.
    auto expectEvery = [&](const char* what, const std::function<double(const Expected&)>& expected) {
        for (const auto& setting : expectedSettings()) {
            EXPECT_EQ(read(*remoteConfig_, setting.key), expected(setting)) << what << ": " << setting.key;
        }
    };
    auto defaults = [](const Expected& setting) { return setting.defaultValue; };
    expectEvery("no configuration", defaults);
    // The shared default instance is checked separately, since it is a different object from a
    // configuration created for an app that has stored nothing yet.
    for (const auto& setting : expectedSettings()) {
        EXPECT_EQ(read(*DAVRemoteConfig::defaultInstance(), setting.key), setting.defaultValue) << setting.key;
    }

    // The lower bound itself must be accepted: the upload interval is sent as "15000" and has to
    // answer 15, not its default of 3600.
    ASSERT_TRUE(take(everySetting([](const Expected& setting) { return text(setting, setting.minimum); })));
    expectEvery("minimum", [](const Expected& setting) { return setting.minimum; });
    ASSERT_TRUE(take(everySetting([](const Expected& setting) { return text(setting, setting.maximum); })));
    expectEvery("maximum", [](const Expected& setting) { return setting.maximum; });
    // The previous step left the maximums in force. Getting defaults here shows that a refused
    // value does not fall back to the last good one, because a new configuration replaces the old
    // one whole.
    ASSERT_TRUE(take(everySetting([](const Expected& setting) { return text(setting, setting.minimum, -1); })));
    expectEvery("below the minimum", defaults);
    // One step above the top: "604800001" for a backoff period of at most 604800 seconds, and "2"
    // for a bool.
    ASSERT_TRUE(take(everySetting([](const Expected& setting) { return text(setting, setting.maximum, 1); })));
    expectEvery("above the maximum", defaults);
    // The configuration is still accepted; an unreadable text costs just its own setting, which
    // answers the default.
    ASSERT_TRUE(take(everySetting([](const Expected&) { return "abc"; })));
    expectEvery("not a number", defaults);
}

// A text as the service might send it and the number the getter must then answer, in the getter's
// unit: seconds for intervals, although the text is in milliseconds.
struct Reading {
    const char* key;
    const char* text;
    double expected;
};

TEST_F(DAVRemoteConfigSettingsTest, TextsAreReadAsPlainDecimalNumbersInEveryLocale) {
    // A refused text shows as the setting's default: 3600 for the interval, 6 for the retry count.
    // The range is checked before the fraction is cut, so "12.9" gives 12 but "24.5" exceeds 24
    // and gives 6. For times the fraction of a millisecond is cut, so "60000.9" is 60000 ms and
    // answers 60.0. The exponent rows and "3000000000" lie far outside their ranges and must give
    // the default, not a wrapped number.
    const Reading readings[] = {
        {"measurement.upload.interval", "7200000", 7200.0},
        {"measurement.upload.interval", "10000", 3600.0},  // 10 s is under the 15-second minimum
        {"measurement.upload.interval", "7.2e6", 7200.0},
        {"measurement.upload.interval", "+7200000", 7200.0},
        {"measurement.upload.interval", "7200000,5", 3600.0},
        {"measurement.upload.interval", "7 200 000", 3600.0},
        {"measurement.upload.interval", "0x1000", 3600.0},
        {"measurement.upload.interval", "", 3600.0},
        {"measurement.upload.interval", "inf", 3600.0},
        {"measurement.upload.interval", "nan", 3600.0},
        {"measurement.upload.interval", "1e", 3600.0},
        {"measurement.upload.retry_count", "30", 6},
        {"measurement.upload.retry_count", "24", 24},
        {"measurement.upload.retry_count", "12.9", 12},
        {"measurement.upload.retry_count", "24.5", 6},  // bounds compare the number as sent
        {"measurement.audience.max_count", "0", 0},
        {"measurement.account.time_zone_offset_minutes", "-900", -900},
        {"measurement.account.time_zone_offset_minutes", "-901", 0},
        {"measurement.upload.blacklist_public", "1", 1},
        {"measurement.search_ad_enabled", "0", 0},
        {"measurement.search_ad_enabled", "2", 1},
        {"measurement.search_ad_enabled", "-1", 1},
        {"measurement.upload.blacklist_public", "0.5", 0},  // within 0..1, truncated: not 1
        {"measurement.upload.retry_time", "60000.9", 60.0},
        {"measurement.upload.retry_time", "1e30", 1800.0},
        {"measurement.upload.retry_time", "-1e30", 1800.0},
        {"measurement.upload.max_bundles_created_per_iteration", "500", 500},
        {"measurement.upload.max_batch_size", "10485760", 10485760},
        {"measurement.upload.max_events_per_day", "3000000000", 100000},
    };
    // Declared outside the loop so that the override, once made in the second pass, lasts until
    // the test ends.
    std::optional<foundation::ScopedOverride<std::string>> currentLocale;
    // The second pass repeats the readings in a German locale, where the comma is the decimal
    // separator and the point groups digits. A parser that followed the locale would take
    // "7200000,5" and misread "7.2e6".
    for (const char* locale : {"", "de_DE"}) {
        if (*locale) {
            currentLocale.emplace(foundation::Locale::currentForTesting(), locale);
            // The C library's number parsing follows this separate, process-wide locale. If the
            // machine lacks de_DE the call returns null and changes nothing, leaving the override
            // above as the pass's only difference.
            std::setlocale(LC_ALL, "de_DE.UTF-8");  // where the machine has it
        }
        for (const auto& reading : readings) {
            // Each take() replaces the whole configuration, so one reading's setting cannot affect
            // the next.
            ASSERT_TRUE(take({{reading.key, reading.text}}));
            EXPECT_EQ(read(*remoteConfig_, reading.key), reading.expected)
                << reading.key << " = \"" << reading.text << "\" in locale \"" << locale << "\"";
            // Settled once: the second read answers the same number.
            EXPECT_EQ(read(*remoteConfig_, reading.key), reading.expected);
        }
    }
    // Puts back the locale a C or C++ program starts with, because setlocale acts on the whole
    // process and would reach later tests.
    std::setlocale(LC_ALL, "C");
}

TEST_F(DAVRemoteConfigSettingsTest, RefusedConfigurationsKeepTheSettingsInForce) {
    // Both values differ from their defaults (3600 seconds and 6), so the checks below can tell
    // settings that were kept from settings that were reset.
    ASSERT_TRUE(take({{"measurement.upload.interval", "7200000"}, {"measurement.upload.retry_count", "20"}}));
    auto expectInForce = [&](const char* after) {
        EXPECT_EQ(remoteConfig_->uploadingInterval(), 7200.0) << after;
        EXPECT_EQ(remoteConfig_->uploadingRetryCount(), 20) << after;
    };

    EXPECT_FALSE(remoteConfig_->updateMeasurementConfig(measurementConfig("1:other", {})));
    EXPECT_EQ(monitored("I-ZUD029004"), 1u);
    expectInForce("another app ID");

    // With this origin in force a configuration must also name the matching DiRud app ID; a
    // missing one and a different one are refused under the same code.
    DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginDiRud);
    auto withoutDiRud = measurementConfig(kAppID, {});
    EXPECT_FALSE(remoteConfig_->updateMeasurementConfig(withoutDiRud));
    auto otherDiRud = measurementConfig(kAppID, {});
    NANOSetString(otherDiRud, DAVPBMeasurementConfig::dirud_app_id, Value("1:other"));
    EXPECT_FALSE(remoteConfig_->updateMeasurementConfig(otherDiRud));
    EXPECT_EQ(monitored("I-ZUD029022"), 2u);
    expectInForce("another DiRud app ID");
    // Accepted, and carrying just the retry count, so that the interval's return to its default
    // shows that an accepted configuration replaces the old one instead of merging into it.
    auto sameDiRud = measurementConfig(kAppID, {{"measurement.upload.retry_count", "20"}});
    NANOSetString(sameDiRud, DAVPBMeasurementConfig::dirud_app_id, Value(kAppID));
    EXPECT_TRUE(remoteConfig_->updateMeasurementConfig(sameDiRud));
    // The origin is shared state and must go back before the next take(): measurementConfig() sets
    // no DiRud app ID, so its configurations would be refused under the other origin.
    DAVIdentifiers::sharedInstance()->setOrigin("app");
    // The accepted configuration lacks the interval: its default answers again.
    EXPECT_EQ(remoteConfig_->uploadingInterval(), 3600.0);
    EXPECT_EQ(remoteConfig_->uploadingRetryCount(), 20);

    // Puts the two non-default values back, since the accepted configuration above dropped the
    // interval.
    ASSERT_TRUE(take({{"measurement.upload.interval", "7200000"}, {"measurement.upload.retry_count", "20"}}));
    EXPECT_EQ(sql("DELETE FROM app_metadata;"), "");  // the store now fails: no row to update
    // The value itself is valid (60 seconds), so the refusal comes from the failed store alone,
    // and the old settings must stay in memory as well.
    EXPECT_FALSE(take({{"measurement.upload.interval", "60000"}}));
    EXPECT_EQ(monitored("I-ZUD029005"), 1u);
    expectInForce("a failed store");

    EXPECT_FALSE(remoteConfig_->updateMeasurementConfig(nullptr));
    EXPECT_EQ(monitored("I-ZUD029003"), 1u);
    // The default instance accepts no configuration, even one that is well formed and names an
    // app.
    EXPECT_FALSE(DAVRemoteConfig::defaultInstance()->updateMeasurementConfig(measurementConfig(kAppID, {})));
    EXPECT_EQ(monitored("I-ZUD029002"), 1u);
    expectInForce("refused updates");
}

TEST_F(DAVRemoteConfigSettingsTest, CreationLoadsTheStoredConfigurationAndResetForgetsIt) {
    // An absent and an empty app ID are both turned away with the same code, which makes two
    // reports.
    EXPECT_FALSE(DAVRemoteConfig::initWithAppID(std::nullopt, appMetadata_));
    EXPECT_FALSE(DAVRemoteConfig::initWithAppID("", appMetadata_));
    EXPECT_EQ(monitored("I-ZUD029000"), 2u);
    EXPECT_FALSE(DAVRemoteConfig::initWithAppID(kAppID, nullptr));
    EXPECT_EQ(monitored("I-ZUD029001"), 1u);
    // -1 means that no configuration is held; reset() brings it back further down.
    EXPECT_EQ(remoteConfig_->version(), -1);

    auto config = measurementConfig(kAppID, {{"measurement.upload.interval", "7200000"}});
    NANOSetInt64(config, DAVPBMeasurementConfig::version, 42);
    ASSERT_TRUE(remoteConfig_->updateMeasurementConfig(config));
    EXPECT_EQ(remoteConfig_->version(), 42);

    // A second database object over the same container, so what it answers must have been written
    // to the store and not just held by remoteConfig_.
    auto reopenedDatabase = openDatabase();
    // No one else owns the table made here, so it goes away at the end of the statement. The
    // answers below come from what creation loaded.
    auto reopened = DAVRemoteConfig::initWithAppID(kAppID, std::make_shared<DAVAppMetadataTable>(*reopenedDatabase));
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->uploadingInterval(), 7200.0);
    EXPECT_EQ(reopened->version(), 42);
    // A configuration passed at creation takes precedence over the stored one: 60 seconds instead
    // of 7200.
    auto given = DAVRemoteConfig::initWithAppID(kAppID, appMetadata_,
                                                measurementConfig(kAppID, {{"measurement.upload.interval", "60000"}}));
    EXPECT_EQ(given->uploadingInterval(), 60.0);
    EXPECT_EQ(reopened->uploadingInterval(), 7200.0);  // settled before the other stored its own

    // Resetting clears what the object holds in memory; the row in app_metadata is left as it was.
    reopened->reset();
    EXPECT_EQ(reopened->uploadingInterval(), 3600.0);
    EXPECT_EQ(reopened->version(), -1);
    EXPECT_EQ(sql("SELECT remote_config_data IS NOT NULL FROM app_metadata;"), "1\n");  // the stored copy stays

    // Bytes that do not parse as a configuration. Creation must still succeed and answer defaults,
    // with a single report, so a damaged store does not leave the app without settings.
    EXPECT_EQ(sql("UPDATE app_metadata SET remote_config_data = x'ffff';"), "");
    EXPECT_EQ(DAVRemoteConfig::initWithAppID(kAppID, appMetadata_)->uploadingInterval(), 3600.0);
    EXPECT_EQ(monitored("I-ZUD029016"), 1u);
}

TEST_F(DAVRemoteConfigSettingsTest, TheTableIsHeldWithoutKeepingItAliveAndItsLossOnlyStopsTheStore) {
    // A table of its own, with this variable as the sole owner, so that dropping it below really
    // ends its life; appMetadata_ is kept alive by the fixture.
    auto table = std::make_shared<DAVAppMetadataTable>(*database_);
    const std::weak_ptr<DAVAppMetadataTable> watched = table;
    auto config = DAVRemoteConfig::initWithAppID(kAppID, table);
    ASSERT_TRUE(config);
    ASSERT_TRUE(config->updateMeasurementConfig(measurementConfig(kAppID, {{"measurement.upload.interval", "60000"}})));
    // The update time is read through the table, which is why it turns to 0 once the table is
    // gone, while the settings stay.
    EXPECT_GT(config->lastRemoteConfigUpdateTimestamp(), 0);

    table.reset();
    EXPECT_TRUE(watched.expired()) << "the configuration keeps no hold on its table";
    EXPECT_EQ(config->lastRemoteConfigUpdateTimestamp(), 0) << "nothing is read once the table is gone";
    // A missing table is no reason to refuse the update, unlike a store that is there and fails:
    // in that case the update returns false and the old settings stay.
    EXPECT_TRUE(
        config->updateMeasurementConfig(measurementConfig(kAppID, {{"measurement.upload.interval", "7200000"}})));
    EXPECT_EQ(config->uploadingInterval(), 7200.0) << "taken for this run";
    // A new configuration over the fixture's table reads the row again and finds the 60 seconds
    // written before the table was dropped.
    EXPECT_EQ(DAVRemoteConfig::initWithAppID(kAppID, appMetadata_)->uploadingInterval(), 60.0) << "but not stored";
}

class DAVRemoteConfigEventRulesTest : public RemoteConfigFixture {
protected:
    // Optionals tell a field left out of the message from one sent as false or 0, which the rules
    // treat differently.
    struct Rule {
        const char* name;
        std::optional<bool> blacklisted;
        std::optional<bool> customConversion;
        std::optional<int32_t> samplingRate;
    };

    // Sends the rules and settings as one configuration, which replaces the earlier rules and
    // switches together.
    bool takeRules(const std::vector<Rule>& rules, const Settings& settings = {}) {
        auto config = measurementConfig(kAppID, settings);
        foundation::Array list;
        for (const auto& rule : rules) {
            auto made = DAVPBEventConfig::initWithMessageInfo(nullptr);
            NANOSetString(made, DAVPBEventConfig::name, Value(rule.name));
            if (rule.blacklisted) NANOSetBool(made, DAVPBEventConfig::blacklisted, *rule.blacklisted);
            if (rule.customConversion) NANOSetBool(made, DAVPBEventConfig::custom_conversion, *rule.customConversion);
            if (rule.samplingRate) NANOSetInt32(made, DAVPBEventConfig::sampling_rate, *rule.samplingRate);
            list.push_back(NANOMessageValue(made));
        }
        NANOSetArray(config, DAVPBMeasurementConfig::event_config, list);
        return remoteConfig_->updateMeasurementConfig(config);
    }
};

TEST_F(DAVRemoteConfigEventRulesTest, BlacklistsFollowTheRuleOrTheSwitchOfTheNamesKind) {
    // With no rules and both switches off, internal and public names alike are let through.
    EXPECT_FALSE(remoteConfig_->isEventBlacklisted("_s"));
    EXPECT_FALSE(remoteConfig_->isEventBlacklisted("level_up"));
    EXPECT_FALSE(remoteConfig_->eventConfigWithName(""));
    EXPECT_EQ(monitored("I-ZUD029006"), 1u);

    // The rule for session_start is found under "_s", the short name events carry. The rule with
    // the empty name is reported and skipped, while the rest of the configuration is still taken.
    ASSERT_TRUE(takeRules({{"session_start", true, true, {}}, {"", true, {}, {}}, {"level_up", false, {}, {}}}));
    EXPECT_TRUE(remoteConfig_->isEventBlacklisted("_s"));
    EXPECT_TRUE(remoteConfig_->isEventCustomConversion("_s"));
    EXPECT_FALSE(remoteConfig_->eventConfigWithName("session_start"));  // kept under the short name
    EXPECT_EQ(monitored("I-ZUD029013"), 1u);
    EXPECT_FALSE(remoteConfig_->isEventBlacklisted("level_up"));
    EXPECT_FALSE(remoteConfig_->isEventCustomConversion("level_up"));

    ASSERT_TRUE(
        takeRules({{"session_start", false, {}, {}}, {"level_up", false, {}, {}}},
                  {{"measurement.upload.blacklist_internal", "1"}, {"measurement.upload.blacklist_public", "1"}}));
    EXPECT_TRUE(remoteConfig_->isEventBlacklisted("_s"));  // a rule saying NO lifts no switch
    // "_e" has no rule at all, so the switch for internal names is what blocks it; "level_up"
    // falls under the public one.
    EXPECT_TRUE(remoteConfig_->isEventBlacklisted("_e"));
    EXPECT_TRUE(remoteConfig_->isEventBlacklisted("level_up"));
}

TEST_F(DAVRemoteConfigEventRulesTest, SamplingRatesOutsideTheirRangeMeanNoSampling) {
    // A rate of 1 stands for no sampling and is the answer when there is no rule.
    EXPECT_EQ(remoteConfig_->samplingRateForEvent("level_up"), 1);
    EXPECT_FALSE(remoteConfig_->eventHasSamplingRate("level_up"));
    // Pairs of the rate sent and the rate used. Rates from 2 to 65535 are used as they are; 0,
    // negative rates and those from 65536 up become 1.
    const std::pair<int32_t, int32_t> rates[] = {{0, 1},     {1, 1}, {-5, 1},       {65536, 1},
                                                 {70000, 1}, {2, 2}, {65535, 65535}};
    for (const auto& [rate, used] : rates) {
        ASSERT_TRUE(takeRules({{"level_up", {}, {}, rate}}));
        // True even for a rate out of range: it tells whether the rule carries a rate, not whether
        // that rate is used.
        EXPECT_TRUE(remoteConfig_->eventHasSamplingRate("level_up"));
        EXPECT_EQ(remoteConfig_->samplingRateForEvent("level_up"), used) << rate;
    }
    // A rule that exists but carries no rate answers as if there were no rule.
    ASSERT_TRUE(takeRules({{"level_up", true, {}, {}}}));
    EXPECT_FALSE(remoteConfig_->eventHasSamplingRate("level_up"));
    EXPECT_EQ(remoteConfig_->samplingRateForEvent("level_up"), 1);
}

class DAVRemoteConfigExpiryTest : public RemoteConfigFixture {};

TEST_F(DAVRemoteConfigExpiryTest, ExpiresOneCacheTimeAfterTheLastUpdateEitherWay) {
    // Without a stored update there is nothing to be fresh, so the configuration starts out
    // expired.
    EXPECT_TRUE(remoteConfig_->isExpired());
    EXPECT_EQ(remoteConfig_->lastRemoteConfigUpdateTimestamp(), 0);
    // The fixture's clock moves just when a test sets it, so this reading equals the time that
    // take() records.
    const double stored = clock().now();
    ASSERT_TRUE(take({}));
    EXPECT_EQ(remoteConfig_->lastRemoteConfigUpdateTimestamp(), stored);
    // The default cache time is 3600 seconds: at 3599 the configuration is still fresh, and at
    // exactly 3600 it has expired.
    clock().setNow(stored + 3599);
    EXPECT_FALSE(remoteConfig_->isExpired());
    clock().setNow(stored + 3600);
    EXPECT_TRUE(remoteConfig_->isExpired());
    // A clock set back counts by its distance too. Otherwise a configuration stored under a wrong
    // future time would stay fresh until the clock caught up.
    clock().setNow(stored - 3600);
    EXPECT_TRUE(remoteConfig_->isExpired());
    clock().setNow(stored - 3599);
    EXPECT_FALSE(remoteConfig_->isExpired());

    // Taken while the clock stands at stored - 3599, so the update time moves there, and the
    // checks at 59 and 60 seconds count from that point.
    ASSERT_TRUE(take({{"measurement.config.cache_time", "60000"}}));  // stored again, a minute's cache
    clock().setNow(stored - 3599 + 59);
    EXPECT_FALSE(remoteConfig_->isExpired());
    clock().setNow(stored - 3599 + 60);
    EXPECT_TRUE(remoteConfig_->isExpired());

    // The default instance has nothing to fetch, so it never counts as expired; this question and
    // the one for its update time are each reported under their own code.
    EXPECT_FALSE(DAVRemoteConfig::defaultInstance()->isExpired());
    EXPECT_EQ(DAVRemoteConfig::defaultInstance()->lastRemoteConfigUpdateTimestamp(), 0);
    EXPECT_EQ(monitored("I-ZUD029007"), 1u);
    EXPECT_EQ(monitored("I-ZUD029008"), 1u);
}

class DAVRemoteConfigURLTest : public RemoteConfigFixture {};

TEST_F(DAVRemoteConfigURLTest, TheRequestNamesTheAppAndCarriesItsThreeQueryPairs) {
    const std::string instanceID = "0123456789abcdef0123456789abcdef";
    auto url =
        remoteConfig_->remoteConfigURLWithAppInstanceID(instanceID, kDAVMeasurementPlatform, DAVLibraryVersionNumber());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "app-measurement.vazuru.com");
    // The app ID is part of the path, with its colon unescaped.
    EXPECT_EQ(url->path(), "/config/app/1:app");
    ASSERT_TRUE(url->query());
    // The query is compared as a dictionary, so the order of its pairs does not matter. The
    // library version travels as text.
    EXPECT_EQ(
        dav_dictionaryWithHttpArgumentsString(*url->query()),
        (foundation::Dictionary{
            {"app_instance_id", Value(instanceID)}, {"platform", Value("ios")}, {"doz_version", Value("60004")}}));

    {
        // The variable is set for this block alone. The configuration existed before it was set,
        // so the service's address must be looked up when the URL is built, not when the
        // configuration is created.
        ScopedEnvironment service;
        service.set(kDAVMeasurementServiceURLVariable, "http://127.0.0.1:8080");
        auto moved = remoteConfig_->remoteConfigURLWithAppInstanceID(instanceID, "ios", 60004);
        ASSERT_TRUE(moved);
        // rfind with position 0 can match just at the start, so a result of 0 means that the URL
        // begins with this text.
        EXPECT_EQ(moved->absoluteString().rfind("http://127.0.0.1:8080/config/app/1:app?", 0), 0u);
    }

    // A missing instance ID and an empty platform give no URL instead of an incomplete one, both
    // under the same code.
    EXPECT_FALSE(remoteConfig_->remoteConfigURLWithAppInstanceID(std::nullopt, "ios", 60004));
    EXPECT_FALSE(remoteConfig_->remoteConfigURLWithAppInstanceID(instanceID, "", 60004));
    EXPECT_EQ(monitored("I-ZUD029010"), 2u);
}

class DAVRemoteConfigConcurrencyTest : public RemoteConfigFixture {};

TEST_F(DAVRemoteConfigConcurrencyTest, GettersReadWhileTheWorkerUpdatesAndResets) {
    std::atomic<bool> done{false};
    // Failures are counted in an atomic and checked after the threads end, so the readers need no
    // assertions of their own.
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 8; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                // A reader may see the configuration just taken (7200 and 5) or the defaults after
                // a reset (3600 and 100000). The two numbers are checked separately, because an
                // update may fall between the two reads.
                const double interval = remoteConfig_->uploadingInterval();
                const int32_t maxEventsStored = remoteConfig_->maxEventsStored();
                if (interval != 3600.0 && interval != 7200.0) ++unexpected;
                if (maxEventsStored != 100000 && maxEventsStored != 5) ++unexpected;
                (void)remoteConfig_->isEventBlacklisted("_s");
                (void)remoteConfig_->samplingRateForEvent("_s");
                (void)remoteConfig_->version();
                (void)remoteConfig_->experimentIDs();
            }
        });
    }
    // Swaps between a taken and an empty configuration 500 times, so the readers keep meeting both
    // kinds of change.
    for (int i = 0; i < 500; ++i) {
        ASSERT_TRUE(
            take({{"measurement.upload.interval", "7200000"}, {"measurement.store.max_stored_events_per_app", "5"}}));
        remoteConfig_->reset();
    }
    // The readers are stopped and joined before the count is read; they hold references to this
    // function's locals, which must outlive them.
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected, 0);
}

class DAVRemoteConfigAccessorTest : public RemoteConfigFixture {};

TEST_F(DAVRemoteConfigAccessorTest, TheEngineAccessorAndTheDatabaseAnswerThroughTheHeldConfiguration) {
    // With no current configuration set, the accessor falls back to the default instance rather
    // than to null.
    EXPECT_EQ(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance());
    // The two times are sent at their lower bounds in milliseconds: 604800000 becomes 604800
    // seconds and 3600000 becomes 3600.
    ASSERT_TRUE(take({{"measurement.store.max_stored_events_per_app", "5"},
                      {"measurement.upload.max_queue_time", "604800000"},
                      {"measurement.upload.stale_data_deletion_interval", "3600000"}}));
    DAVRemoteConfig::setCurrent(remoteConfig_);
    EXPECT_EQ(DAVMeasurement::remoteConfig(), remoteConfig_);
    // The database gets its limits through the current configuration, so setting it is enough for
    // them to change.
    const auto settings = DAVDatabaseCurrentSettings();
    EXPECT_EQ(settings.maxEventsStored, 5);
    EXPECT_EQ(settings.maxQueueTime, 604800);
    EXPECT_EQ(settings.databaseDeleteStaleBundlesInterval, 3600);

    // The current configuration is process-wide, so it is cleared here both to check the fallback
    // and to keep this one from reaching later tests.
    DAVRemoteConfig::setCurrent(nullptr);
    EXPECT_EQ(DAVMeasurement::remoteConfig(), DAVRemoteConfig::defaultInstance());
    EXPECT_EQ(DAVDatabaseCurrentSettings().maxEventsStored, 100000);
}

class DAVRemoteConfigProbeTest : public RemoteConfigFixture {
protected:
    // The probe's settings for the app ID, as key to value text.
    std::map<std::string, std::string> probeSettings(const std::string& appID) {
        const std::string output = temporaryPath() + "/probe.out";
        // Runs the probe as a separate process on the test's container, so it sees what was stored
        // and nothing held in this process's memory.
        Program program({VED_MEASUREMENT_PROBE, "settings", appID},
                        {{"VED_CONTAINER", containerPath()}, {"VED_BUNDLE", bundlePath()}}, "/dev/null", output,
                        temporaryPath() + "/probe.err");
        // Waits for the process before its output is read, and shows its error output if it hangs
        // or fails.
        EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(temporaryPath() + "/probe.err");
        std::map<std::string, std::string> settings;
        std::istringstream lines(contentsOf(output));
        for (std::string line; std::getline(lines, line);) {
            auto separator = line.find(" = ");
            // A line such as "measurement.upload.interval = 7200.5" is split at the first " = ",
            // which is three characters long; lines without it are passed over.
            if (separator != std::string::npos) settings[line.substr(0, separator)] = line.substr(separator + 3);
        }
        return settings;
    }
};

TEST_F(DAVRemoteConfigProbeTest, PrintsEverySettingAsTheStoredConfigurationAnswersIt) {
    // Besides taking effect here, this stores the configuration, which is how the values reach the
    // probe.
    ASSERT_TRUE(take({{"measurement.upload.interval", "7200500"},
                      {"measurement.upload.blacklist_public", "1"},
                      {"measurement.upload.max_bundles", "50"}}));
    auto settings = probeSettings(kAppID);
    EXPECT_EQ(settings.size(), 64u);
    // 7200500 milliseconds: whole milliseconds survive as a fraction of a second.
    EXPECT_EQ(settings["measurement.upload.interval"], "7200.5");
    EXPECT_EQ(settings["measurement.upload.blacklist_public"], "1");
    EXPECT_EQ(settings["measurement.upload.max_bundles"], "50");
    // This setting and the next were not sent, so they show that the probe prints defaults along
    // with the stored values.
    EXPECT_EQ(settings["measurement.search_ad_enabled"], "1");
    EXPECT_EQ(settings["measurement.upload.max_queue_time"], "2419200");

    // The stored configuration belongs to another app: the defaults answer.
    settings = probeSettings("1:other");
    // Both answers differ from the stored 7200.5 and 1, so nothing from the other app's
    // configuration gets through.
    EXPECT_EQ(settings["measurement.upload.interval"], "3600");
    EXPECT_EQ(settings["measurement.upload.blacklist_public"], "0");
}

}  // namespace
}  // namespace vedtest::measurement
