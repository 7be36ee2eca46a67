/*
 * Turns a single list of settings into compile-time constants here, and into the getter
 * declarations when DAVRemoteConfig's class body expands the same list with other macros. The list
 * takes four macros, one per kind, and hands each row to the one of its kind, so the row stays the
 * one place where a getter, its key, its constant and its numbers are tied together. The expansion
 * below drops the getter and the key; the one in the class keeps only the getter. The limits at
 * the end stand outside the list because they apply to a rate taken from an event's rule, not to a
 * setting with its own key.
 */
#pragma once
// The measurement settings the service may tune: one table, from which the exported
// defaults and bounds and DAVRemoteConfig's getters are made. Each row gives the getter,
// the setting's key in the downloaded configuration, the constant naming its default
// (its bounds are that name with Max and Min appended; bools share
// kDAVConfigDefaultBoolMax and kDAVConfigDefaultBoolMin), the default and, except for
// bools, the minimum and maximum (both inclusive).
//
// Kinds: a bool is read as a 32-bit integer within 0..1 and is true only for 1; an int
// is a 32-bit integer, an int64 a 64-bit one (the number truncated toward zero); a
// seconds setting arrives in milliseconds and is answered in seconds (its default and
// bounds are in seconds).

#include <cstdint>

// X-macro: DAV_REMOTE_CONFIG_SETTINGS(BOOL, INT, INT64, SECONDS) expands each row with
// the macro of its kind: BOOL(getter, key, constant, default) and
// INT / INT64 / SECONDS(getter, key, constant, default, minimum, maximum).
#define DAV_REMOTE_CONFIG_SETTINGS(BOOL, INT, INT64, SECONDS)                                                          \
    SECONDS(uploadingBackoffInterval, "measurement.upload.backoff_period", kDAVConfigUploadingBackoffInterval, 43200,  \
            3600, 604800)                                                                                              \
    BOOL(isSearchAdReporterEnabled, "measurement.search_ad_enabled", kDAVConfigSearchAdEnabled, true)                  \
    INT(maxAudienceCount, "measurement.audience.max_count", kDAVConfigMaxAudienceCount, 50, 0, 500)                    \
    INT(maxFiltersPerAudience, "measurement.audience.filter_max_count_per_audience", kDAVConfigMaxFiltersPerAudience,  \
        10, 0, 100)                                                                                                    \
    INT(maxFilterResultCount, "measurement.audience.filter_result_max_count", kDAVConfigMaxFilterResultCount, 200, 0,  \
        2000)                                                                                                          \
    INT(maxParametersPerFilter, "measurement.audience.parameter_max_count_filter", kDAVConfigMaxParametersPerFilter,   \
        25, 0, 250)                                                                                                    \
    BOOL(isAudienceDynamicFiltersEnabled, "measurement.audience.dynamic_filters",                                      \
         kDAVConfigAudienceDynamicFiltersEnabled, true)                                                                \
    BOOL(isAudienceSequenceFiltersEnabled, "measurement.audience.sequence_filters",                                    \
         kDAVConfigAudienceSequenceFiltersEnabled, true)                                                               \
    BOOL(isAudienceScopedFiltersEnabled, "measurement.audience.scoped_filters",                                        \
         kDAVConfigAudienceScopedFiltersEnabled, false)                                                                \
    BOOL(isSessionScopedEventAggregatesEnabled, "measurement.audience.session_scoped_event_aggregates",                \
         kDAVConfigAudienceScopedAggregatesEnabled, false)                                                             \
    BOOL(isSessionScopedUserEngagementEnabled, "measurement.audience.session_scoped_user_engagement",                  \
         kDAVConfigAudienceScopedUserEngagementEnabled, false)                                                         \
    BOOL(isAudienceFilterTypeValidationEnabled, "measurement.audience.filter_type_validation",                         \
         kDAVConfigAudienceFilterTypeValidationEnabled, false)                                                         \
    BOOL(isPropertyFilterResultBundleTimestampEnabled,                                                                 \
         "measurement.audience.use_bundle_timestamp_for_property_filters",                                             \
         kDAVConfigPropertyFilterResultBundleTimestampEnabled, false)                                                  \
    SECONDS(databaseDeleteStaleBundlesInterval, "measurement.upload.stale_data_deletion_interval",                     \
            kDAVConfigDatabaseDeleteStaleBundlesInterval, 86400, 3600, 604800)                                         \
    SECONDS(maxQueueTime, "measurement.upload.max_queue_time", kDAVConfigMaxQueueTime, 2419200, 604800, 7862400)       \
    SECONDS(adIDCacheTime, "measurement.ad_id_cache_time", kDAVConfigAdIDCacheTime, 1, 0, 86400)                       \
    BOOL(isIdentifierForVendorCollectionEnabled, "measurement.identity.identifier_for_vendor_collection_enabled",      \
         kDAVConfigIdentifierForVendorCollectionEnabled, true)                                                         \
    BOOL(isIAPSubscriptionNonConsumableReportEnabled, "measurement.event.beta_iap_subscription_nonconsumable_report",  \
         kDAVIAPSubscriptionNonConsumableReportEnabled, true)                                                          \
    BOOL(isIAPIntroductoryOfferEnabled, "measurement.event.alpha_iap_introductory_offer_enabled",                      \
         kDAVIAPIntroductoryOfferEnabled, true)                                                                        \
    BOOL(isIAPSubscriptionEventsEnabled, "measurement.event.iap_subscription_events_enabled",                          \
         kDAVIAPSubscriptionEventsEnabled, false)                                                                      \
    SECONDS(monitoringSamplePeriod, "measurement.monitoring.sample_period_millis", kDAVConfigMonitoringSamplePeriod,   \
            86400, 0, 604800)                                                                                          \
    BOOL(isNetworkBackgroundSessionEnabled, "measurement.network.background_session_enabled",                          \
         kDAVConfigNetworkBackgroundSessionEnabled, false)                                                             \
    SECONDS(networkTimeout, "measurement.network.network_timeout", kDAVConfigNetworkTimeout, 60, 30, 3600)             \
    SECONDS(sessionDefaultMinimumInterval, "measurement.session.default_minimum_interval",                             \
            kDAVConfigSessionDefaultMinimumInterval, 10, 0, 86400)                                                     \
    SECONDS(sessionDefaultTimeoutInterval, "measurement.session.default_timeout_interval",                             \
            kDAVConfigSessionDefaultTimeoutInterval, 1800, 0, 86400)                                                   \
    SECONDS(sessionEventUserEngagementInterval, "measurement.session.event_user_engagement_interval",                  \
            kDAVConfigSessionEventUserEngagementInterval, 3600, 0, 86400)                                              \
    BOOL(sessionIDEnabled, "measurement.sessions.session_id_enabled", kDAVConfigSessionIDEnabled, true)                \
    BOOL(sessionImmediateStartEnabled, "measurement.sessions.immediate_start_enabled",                                 \
         kDAVConfigSessionImmediateStartEnabled, true)                                                                 \
    BOOL(sessionBackgroundEnabled, "measurement.sessions.background_sessions_enabled",                                 \
         kDAVConfigSessionBackgroundEnabled, true)                                                                     \
    BOOL(sessionNumberEnabled, "measurement.sessions.session_number_enabled", kDAVConfigSessionNumberEnabled, true)    \
    BOOL(efficientEngagementReportingEnabled, "measurement.collection.efficient_engagement_reporting_enabled",         \
         kDAVConfigEfficientEngagementReportingEnabled, false)                                                         \
    BOOL(redundantEngagementRemovalEnabled, "measurement.collection.redundant_engagement_removal_enabled",             \
         kDAVConfigRedundantEngagementRemovalEnabled, false)                                                           \
    BOOL(uploadWhenAppInBackgroundEnabled, "measurement.upload.upload_when_app_in_background_enabled",                 \
         kDAVConfigUploadWhenAppInBackgroundEnabled, true)                                                             \
    BOOL(dedupePurchasesEnabled, "measurement.upload.dedupe_purchases_enabled", kDAVConfigDedupePurchasesEnabled,      \
         true)                                                                                                         \
    INT(maxConversionsPerDay, "measurement.upload.max_conversions_per_day", kDAVConfigMaxConversionsPerDay, 500, 0,    \
        1000000)                                                                                                       \
    INT(maxEventsPerDay, "measurement.upload.max_events_per_day", kDAVConfigMaxEventsPerDay, 100000, 0, 1000000)       \
    INT(maxPublicEventsPerDay, "measurement.upload.max_public_events_per_day", kDAVConfigMaxPublicEventsPerDay, 50000, \
        0, 1000000)                                                                                                    \
    INT(maxErrorEventsPerDay, "measurement.upload.max_error_events_per_day", kDAVConfigMaxErrorEventsPerDay, 1000, 0,  \
        1000000)                                                                                                       \
    INT(maxTrackedCurrencies, "measurement.lifetimevalue.max_currency_tracked", kDAVConfigMaxTrackedCurrencies, 4, 1,  \
        100)                                                                                                           \
    INT(maxEventsStored, "measurement.store.max_stored_events_per_app", kDAVConfigRawEventsMaxCount, 100000, 0,        \
        1000000)                                                                                                       \
    SECONDS(uploadingInterval, "measurement.upload.interval", kDAVConfigUploadingInterval, 3600, 15, 86400)            \
    SECONDS(uploadingInitialDelayInterval, "measurement.upload.initial_upload_delay_time",                             \
            kDAVConfigUploadingInitialDelayInterval, 15, 1, 86400)                                                     \
    INT64(uploadMaxBundlesLimit, "measurement.upload.max_bundles", kDAVConfigUploadMaxBundlesLimit, 100, 1, 10000)     \
    INT64(uploadMaxEventsPerBundle, "measurement.upload.max_events_per_bundle", kDAVConfigUploadMaxEventsPerBundle,    \
          1000, 1, 1000000)                                                                                            \
    INT64(uploadMaxSizeLimitBytes, "measurement.upload.max_batch_size", kDAVConfigUploadMaxSizeLimitBytes, 65536, 0,   \
          10485760)                                                                                                    \
    INT(uploadingRetryCount, "measurement.upload.retry_count", kDAVConfigUploadingRetryCount, 6, 1, 24)                \
    SECONDS(uploadingRetryInterval, "measurement.upload.retry_time", kDAVConfigUploadingRetryInterval, 1800, 60,       \
            86400)                                                                                                     \
    INT(maxBundlesCreatedPerIteration, "measurement.upload.max_bundles_created_per_iteration",                         \
        kDAVConfigMaxBundlesCreatedPerIteration, 100, 1, 10000)                                                        \
    INT(maxRealtimeEventCountPerDay, "measurement.upload.max_realtime_events_per_day",                                 \
        kDAVConfigMaxRealtimeEventPerDayCount, 10, 0, 10)                                                              \
    SECONDS(uploadingDebugModeInterval, "measurement.upload.debug_upload_interval",                                    \
            kDAVConfigUploadingDebugModeInterval, 1, 1, 15)                                                            \
    SECONDS(uploadingRealTimeInterval, "measurement.upload.realtime_upload_interval",                                  \
            kDAVConfigUploadingRealTimeInterval, 10, 10, 15)                                                           \
    BOOL(blacklistInternal, "measurement.upload.blacklist_internal", kDAVConfigBlacklistInternal, false)               \
    BOOL(blacklistPublic, "measurement.upload.blacklist_public", kDAVConfigBlacklistPublic, false)                     \
    BOOL(isEventSamplingEnabled, "measurement.event_sampling_enabled", kDAVConfigEventSamplingEnabled, false)          \
    BOOL(isTimeZoneOffsetEnabled, "measurement.sampling.time_zone_offset_enabled", kDAVConfigTimeZoneOffsetEnabled,    \
         true)                                                                                                         \
    INT(analyticsAccountTimeZoneOffsetMinutes, "measurement.account.time_zone_offset_minutes",                         \
        kDAVConfigAnalyticsAccountTimeZoneOffsetMinutes, 0, -900, 900)                                                 \
    BOOL(checksumEnabled, "measurement.quality.checksum", kDAVConfigChecksumEnabled, false)                            \
    BOOL(personalizedAdsFeatureEnabled, "measurement.personalized_ads_feature_enabled",                                \
         kDAVConfigPersonalizedAdsFeatureEnabled, true)                                                                \
    BOOL(appBackgroundedEventEnabled, "measurement.lifecycle.app_backgrounded_tracking",                               \
         kDAVConfigAppBackgroundedEventEnabled, false)                                                                 \
    BOOL(appInBackgroundParameterEnabled, "measurement.lifecycle.app_in_background_parameter",                         \
         kDAVConfigAppInBackgroundParameterEnabled, false)                                                             \
    BOOL(lifecycleEngagementEnabled, "measurement.lifecycle.app_backgrounded_engagement",                              \
         kDAVConfigLifecycleEngagementEnabled, false)                                                                  \
    SECONDS(remoteConfigCacheTimeInterval, "measurement.config.cache_time", kDAVConfigRemoteConfigCacheTime, 3600, 60, \
            86400)                                                                                                     \
    BOOL(isResetAnalyticsDataEnabled, "measurement.api.reset_analytics_data", kDAVConfigResetAnalyticsDataEnabled,     \
         true)                                                                                                         \
    BOOL(isScreenViewReporterDelegateEnabled, "measurement.screen.vediriri_performance_delegate",                      \
         kDAVConfigScreenViewReporterDelegateEnabled, true)

// A bool row carries no bounds of its own, so this pair serves all of them, as numbers, because
// DAVRemoteConfig settles every setting through one lookup that takes its bounds as numbers. A
// received number outside the pair gives the row's default, which is not the same as false: "2"
// leaves blacklistPublic at false but dedupePurchasesEnabled at true. To switch off a setting
// whose default is true, the configuration has to send "0".
inline constexpr int32_t kDAVConfigDefaultBoolMin = 0;
// The bound is inclusive, so 1 itself is accepted and is the one number that means true. Both
// limits are shared, so changing either changes what every bool setting accepts; a setting that
// needs a third state belongs in an INT row with bounds of its own.
inline constexpr int32_t kDAVConfigDefaultBoolMax = 1;

// The getter and the key go unused, but they must stay in the parameter list because a row passes
// its four arguments by position. The semicolon belongs to the macro, since the rows follow one
// another with nothing between them. The isSearchAdReporterEnabled row, for example, becomes
// "inline constexpr bool kDAVConfigSearchAdEnabled = true;". No name with Min or Max appended is
// made for a bool, so code that needs its bounds uses the shared pair above.
#define DAV_REMOTE_CONFIG_BOOL_CONSTANT(getter, key, constant, value) inline constexpr bool constant = value;
// Makes three constants from one name by pasting Min and Max onto it: the maxTrackedCurrencies row
// gives kDAVConfigMaxTrackedCurrencies = 4, kDAVConfigMaxTrackedCurrenciesMin = 1 and
// kDAVConfigMaxTrackedCurrenciesMax = 100. A new row's name must therefore differ from the
// existing names and also from their Min and Max forms, or the header no longer compiles. Nothing
// here compares the three numbers: a default outside its bounds, or a minimum and maximum given in
// the wrong order, compiles all the same. Each row now keeps minimum <= default <= maximum, and a
// new one has to be checked by hand.
#define DAV_REMOTE_CONFIG_BOUNDED_CONSTANTS(type, constant, value, minimum, maximum) \
    inline constexpr type constant = value;                                          \
    inline constexpr type constant##Min = minimum;                                   \
    inline constexpr type constant##Max = maximum;
// The type here must match the int32_t that the class declares for the INT getters. The
// initialisers use "=", which does not reject a number too large for the type the way braces
// would, so a row's numbers must fit 32 bits; the largest today is 1000000. A bound may be
// negative, as in the analyticsAccountTimeZoneOffsetMinutes row, whose -900 and 900 allow 15 hours
// either way around a default of 0.
#define DAV_REMOTE_CONFIG_INT_CONSTANTS(getter, key, constant, value, minimum, maximum) \
    DAV_REMOTE_CONFIG_BOUNDED_CONSTANTS(int32_t, constant, value, minimum, maximum)
// The bounds of the present INT64 rows would also fit 32 bits; the largest is
// uploadMaxSizeLimitBytes' 10485760, which is 10 * 1024 * 1024, with a default of 65536, or 64 *
// 1024. The kind decides the type of the getter and its constants, but the lookup in
// DAVRemoteConfig takes the default and bounds as double and returns a double. Whole numbers are
// exact there only up to 2^53, so a row with larger bounds could answer a slightly different
// number from the one received.
#define DAV_REMOTE_CONFIG_INT64_CONSTANTS(getter, key, constant, value, minimum, maximum) \
    DAV_REMOTE_CONFIG_BOUNDED_CONSTANTS(int64_t, constant, value, minimum, maximum)
// The rows write whole seconds, which become double here because a received number of milliseconds
// can settle on a fraction: "1500" for adIDCacheTime is 1.5. The bounds apply after the division
// by 1000. For uploadingInterval, with a default of 3600 and bounds of 15 and 86400, "15000" is 15
// seconds and just accepted, while "3600" is only 3.6 seconds, falls below the minimum and gives
// the default. A new row must therefore state seconds even where its key speaks of milliseconds,
// as monitoringSamplePeriod's does.
#define DAV_REMOTE_CONFIG_SECONDS_CONSTANTS(getter, key, constant, value, minimum, maximum) \
    DAV_REMOTE_CONFIG_BOUNDED_CONSTANTS(double, constant, value, minimum, maximum)

// The four macros are matched by position, in the order BOOL, INT, INT64, SECONDS, the same as in
// the class. Swapping two of the bounded kinds would still compile and silently give constants of
// the wrong type, while a bool macro in a bounded place fails on the number of arguments. What
// comes out are the built-in defaults and bounds, not the values in force, so code that should
// follow the downloaded configuration calls the getter. A constant's name cannot be worked out
// from its getter's: maxEventsStored has kDAVConfigRawEventsMaxCount, and three rows have names
// starting with kDAVIAP.
DAV_REMOTE_CONFIG_SETTINGS(DAV_REMOTE_CONFIG_BOOL_CONSTANT, DAV_REMOTE_CONFIG_INT_CONSTANTS,
                           DAV_REMOTE_CONFIG_INT64_CONSTANTS, DAV_REMOTE_CONFIG_SECONDS_CONSTANTS)

// The per-event sampling rate: the rate when none applies, and the bounds of a usable one.
inline constexpr int32_t kDAVConfigEventSamplingRate = 1;
// The lowest usable rate is one above the default, so a rule that says 1 and an event with no rule
// get the same answer, 1. Zero and negative rates also fall below this limit and give 1, so a
// caller of samplingRateForEvent never receives a number below 1 and can divide by it.
inline constexpr int32_t kDAVConfigEventSamplingRateMin = 2;
// The limit is inclusive and is the largest unsigned 16-bit number. A rule's rate of 65535 is
// answered as it is, while 65536 gives the default of 1 rather than being cut down to 65535. A
// rate that is too large thus has the same effect as no rate at all.
inline constexpr int32_t kDAVConfigEventSamplingRateMax = 65535;
