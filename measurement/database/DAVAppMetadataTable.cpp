/*
 * Reads and writes one shared database row that holds the bundling state, the daily counts and the
 * remote configuration. Each method first asserts that it runs on the database's queue. Object
 * reads hand the database a callback that builds an object from a row, and updates hand it one
 * that gives the columns to write. Each kind of data names just its own columns, so that saving
 * one leaves the others alone. The configuration and its time are read with direct queries
 * instead.
 */
#include <cmath>
#include <limits>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "nano/NANOAccessors.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kAppMetadataKey[] = "rowid";
constexpr double kSecondsPerDay = 86400;

// Row callback of queryAppMetadata; a null return means that the row makes no object. The range
// check lets a negative index through, so refusing one is left to initWithLastBundleIndex.
std::shared_ptr<DAVAppMetadata> appMetadataFromRow(const DAVDatabase::Row& row) {
    if (row.empty()) {
        DAVMeasurementMonitor()->logWithLevel(4, 12007, "Received empty dictionary for getting app metadata");
        return nullptr;
    }
    // The index the next bundle goes on from: only a whole number of 32 bits is one. Read as a
    // number anyway, text or NULL would start the bundles over at 1 unsaid, and an integer
    // beyond 32 bits would narrow to some small index.
    auto index = DAVNumberColumn(row, "last_bundle_index");
    // The integer test comes before the range test, so a real is refused whatever its size. As an
    // example of the narrowing, 4294967297 cut to 32 bits would be 1.
    if (!index || !index->isInteger() || index->longLongValue() > std::numeric_limits<int32_t>::max() ||
        index->longLongValue() < std::numeric_limits<int32_t>::min()) {
        return nullptr;
    }
    return DAVAppMetadata::initWithLastBundleIndex(index->intValue(),
                                                   DAVDoubleColumn(row, "last_bundle_start_timestamp"),
                                                   DAVDoubleColumn(row, "last_bundle_end_timestamp"));
}

// The day goes out together with its counts, so stored counts are not left beside another day's
// number. No rowid is needed here, as the update gets the key separately.
DAVDatabase::Row dailyCountsRow(const DAVDailyCounts& counts) {
    return {{"day", Value(counts.day())},
            {"daily_conversions_count", Value(counts.conversionsCount())},
            {"daily_events_count", Value(counts.allEventsCount())},
            {"daily_public_events_count", Value(counts.publicEventsCount())},
            {"daily_error_events_count", Value(counts.errorEventsCount())},
            {"daily_real_time_conversion_events_count", Value(counts.realtimeCount())}};
}

}  // namespace

// The three bundle columns must keep the names that appMetadataFromRow reads. The rowid equals the
// key that updateAppMetadata looks up, so writing it does not move the row.
DAVDatabase::Row DAVDictionaryFromAppMetadata(const DAVAppMetadata& appMetadata) {
    return {{"rowid", Value(kDAVAppMetadataRowID)},
            {"last_bundle_index", Value(appMetadata.lastBundleIndex())},
            {"last_bundle_start_timestamp", Value(appMetadata.lastBundleStartTimestamp())},
            {"last_bundle_end_timestamp", Value(appMetadata.lastBundleEndTimestamp())}};
}

int32_t DAVAppMetadataTable::currentDay() const {
    database_.queueChecker().assertCurrent();
    const double offset = database_.persistedConfig() ? database_.persistedConfig()->midnightOffset() : 0;
    // With an offset of 3600, a clock at 89999 gives day 0 and one at 90000 gives day 1. floor
    // keeps times before the offset in negative days, where a plain cast would put them in day 0.
    // The lower bound is tested as a negation so that NaN, which fails every comparison, is pinned
    // as well and does not reach the cast.
    const double day = std::floor((foundation::Clock::current()->now() - offset) / kSecondsPerDay);
    // A clock far outside the int32 range of days pins the day rather than overflowing.
    if (!(day >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (day > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return int32_t(day);
}

std::shared_ptr<DAVAppMetadata> DAVAppMetadataTable::queryAppMetadata(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto found = database_.dataTypesFromTableWithName<DAVAppMetadata>(
        kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error, appMetadataFromRow);
    if (!found || found->empty()) return nullptr;
    return found->front();
}

bool DAVAppMetadataTable::updateAppMetadata(const DAVAppMetadata* appMetadata, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    return database_.updateDataType<DAVAppMetadata>(
        appMetadata, kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error,
        [](const DAVAppMetadata& metadata) -> std::optional<DAVDatabase::Row> {
            return DAVDictionaryFromAppMetadata(metadata);
        });
}

// A stored day is returned as it stands, even a past one, and its counts are not reset here.
// Callers must compare it with currentDay() before they take the counts as today's.
std::shared_ptr<DAVDailyCounts> DAVAppMetadataTable::dailyCounts(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // Taken once before the read and captured by value for a row that has no day.
    const int32_t today = currentDay();
    auto found = database_.dataTypesFromTableWithName<DAVDailyCounts>(
        kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error,
        [today](const DAVDatabase::Row& row) -> std::shared_ptr<DAVDailyCounts> {
            if (row.empty()) {
                DAVMeasurementMonitor()->logWithLevel(4, 12009, "Received empty dictionary for getting daily counts");
                return nullptr;
            }
            auto day = DAVNumberColumn(row, "day");
            return std::make_shared<DAVDailyCounts>(
                day ? day->intValue() : today, DAVIntColumn(row, "daily_conversions_count"),
                DAVIntColumn(row, "daily_events_count"), DAVIntColumn(row, "daily_public_events_count"),
                DAVIntColumn(row, "daily_error_events_count"),
                DAVIntColumn(row, "daily_real_time_conversion_events_count"));
        });
    if (!found || found->empty()) return nullptr;
    return found->front();
}

// The given counts replace the stored ones and are not added to them, so the caller passes full
// totals.
bool DAVAppMetadataTable::updateDailyCounts(const DAVDailyCounts* dailyCounts, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    return database_.updateDataType<DAVDailyCounts>(
        dailyCounts, kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error,
        [](const DAVDailyCounts& counts) -> std::optional<DAVDatabase::Row> { return dailyCountsRow(counts); });
}

// All checks come before the write, so a refused configuration leaves the stored bytes and their
// time as they were.
bool DAVAppMetadataTable::updateRemoteConfig(const DAVPBMeasurementConfig* config, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!config) {
        DAVSetError(error, 1, "Received empty data type to update");
        return false;
    }
    auto bytes = config->protoBuffer();
    if (!bytes || bytes->empty()) {
        DAVSetError(error, 1, "Invalid measurement config data");
        return false;
    }
    NANOMessage message = DAVPBMeasurementConfig::initWithMessageInfo(config->messageInfo());
    auto appID = NANOGetString(message, DAVPBMeasurementConfig::doz_app_id);
    if (!appID || appID->empty()) {
        DAVSetError(error, 1, "Missing Vazuru app ID in measurement configuration");
        return false;
    }
    const double now = foundation::Clock::current()->now();
    // Bytes and time go into one update, so the time cannot end up beside a configuration it does
    // not belong to.
    DAVDatabase::Row row{{"remote_config_data", Value(*bytes)}, {"remote_config_timestamp", Value(now)}};
    // The callback ignores its argument and returns the row built above, so the bytes stored are
    // the ones checked. It holds that local by reference and must not be kept beyond this call.
    return database_.updateDataType<DAVPBMeasurementConfig>(
        config, kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error,
        [&row](const DAVPBMeasurementConfig&) -> std::optional<DAVDatabase::Row> { return row; });
}

// Moves the time alone, to the caller's value and not the clock's, and leaves the configuration
// bytes untouched. The row serves as its own data type, so the callback just hands it back.
bool DAVAppMetadataTable::updateRemoteConfigSuccessfulTimestamp(double timestamp, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVDatabase::Row row{{"remote_config_timestamp", Value(timestamp)}};
    return database_.updateDataType<DAVDatabase::Row>(
        &row, kDAVAppMetadataTableName, kAppMetadataKey, Value(kDAVAppMetadataRowID), error,
        [](const DAVDatabase::Row& written) -> std::optional<DAVDatabase::Row> { return written; });
}

std::shared_ptr<DAVPBMeasurementConfig> DAVAppMetadataTable::queryMeasurementConfigWithError(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // LIMIT 1 without a key is enough because the table holds a single row.
    auto rows = database_.rowsFromTable("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
    if (!rows || rows->empty()) return nullptr;
    auto data = rows->front().find("remote_config_data");
    // The column must be found before its value is looked at. A value without data and an empty
    // one both count as nothing stored, so neither reaches the decoder or sets the corruption
    // error.
    if (data == rows->front().end() || !data->second.data() || data->second.data()->empty()) return nullptr;
    auto config = DAVPBMeasurementConfig::initWithBuffer(*data->second.data());
    if (!config) DAVSetError(error, 2, "Remote config data is corrupted");
    return config;
}

// Gives whichever time was written last, by updateRemoteConfig or by
// updateRemoteConfigSuccessfulTimestamp. An unopened store and a missing number both give no
// value, which keeps them apart from a stored time of 0.
std::optional<double> DAVAppMetadataTable::lastRemoteConfigUpdateTimestamp(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto number = store->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {}, error);
    if (!number) return std::nullopt;
    return number->doubleValue();
}
