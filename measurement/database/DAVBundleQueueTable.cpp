/*
 * Keeps finished measurement bundles in the queue table until they are uploaded, and hands them
 * back oldest first. Inserting encodes a bundle, checks its app ID and end time, lets a due
 * stale-data pass run, then gzips the bytes and stores them; reading inflates and parses each row
 * and adds the stored retry count to the bundle. Callers keep the row IDs they are given and use
 * them afterwards to delete bundles or to raise their retry counters. Methods with an optional
 * result use the empty optional for failure, so a plain truth test on it asks whether there is an
 * answer, not what the answer is.
 */
#include <cmath>
#include <limits>

#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabaseSettings.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "nano/NANOAccessors.h"
#include "platform/time/Clock.h"
#include "platform/utilities/Gzip.h"

namespace {

using foundation::Value;

// The count is read back into the bundle's 32-bit retry_count field, so it must not grow past what
// an int32 can hold.
constexpr int64_t kRetryCountMax = std::numeric_limits<int32_t>::max();

}  // namespace

// Only placeholders go into the text, so the caller has to bind the same array, in the same order,
// ahead of any further values. Three IDs give "rowid IN (?,?,?)". SQLite limits the bound
// parameters of one statement, which also limits the length of the list.
std::optional<std::string> DAVStatementConditionWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error) {
    if (rowIDs.empty()) {
        DAVSetError(error, 1, "Received empty row IDs to process");
        return std::nullopt;
    }
    std::string placeholders;
    for (const auto& rowID : rowIDs) {
        if (!rowID.isNumber()) {
            DAVSetError(error, 1, "Received invalid type for row ID to process");
            return std::nullopt;
        }
        placeholders += placeholders.empty() ? "?" : ",?";
    }
    return "rowid IN (" + placeholders + ")";
}

std::optional<DAVBundleRowIDPair> DAVBundleRowIDSinglePair(const DAVDatabase::Row& row) {
    auto monitor = DAVMeasurementMonitor();
    if (row.empty()) {
        monitor->logWithLevel(1, 12052, "Cannot process empty rowData");
        return std::nullopt;
    }
    auto data = row.find("data");
    // Covers a missing column, a value that holds no data, and data of zero length, in that order,
    // since each test relies on the one before.
    if (data == row.end() || !data->second.data() || data->second.data()->empty()) {
        monitor->logWithLevel(1, 12049, "Cannot decompress an empty bundle data");
        return std::nullopt;
    }
    foundation::Error inflateError;
    const foundation::Data inflated = utilities::gul_dataByInflatingGzippedData(*data->second.data(), &inflateError);
    // An empty result counts as a failure only together with an error; without one, the empty
    // bytes go on to the parser.
    if (inflated.empty() && inflateError) {
        monitor->logWithLevel(1, 12050, "Cannot decompress data. Error", DAVErrorObject(inflateError));
        return std::nullopt;
    }
    auto bundle = DAVPBMeasurementBundle::initWithBuffer(inflated);
    auto rowID = row.find("rowid");
    if (!bundle || rowID == row.end() || !rowID->second.isNumber()) {
        monitor->logWithLevel(1, 12051, "Unable to parse bundle from decompressed data");
        return std::nullopt;
    }
    // The bundle tells the service how many uploads of it failed before.
    auto retryCount = row.find("retry_count");
    // A missing, non-numeric or zero count leaves the field as it was when the bundle was encoded.
    if (retryCount != row.end() && retryCount->second.isNumber() && retryCount->second.longLongValue() > 0) {
        NANOSetInt32(bundle, DAVPBMeasurementBundle::retry_count, retryCount->second.intValue());
    }
    return DAVBundleRowIDPair{bundle, rowID->second.longLongValue()};
}

std::optional<bool> DAVBundleQueueTable::isQueuedBundleTableEmpty(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // NOT EXISTS answers 1 for an empty queue and 0 otherwise, without counting the rows.
    auto empty = store->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM queue LIMIT 1)", {}, error);
    if (!empty) return std::nullopt;
    return empty->longLongValue() != 0;
}

bool DAVBundleQueueTable::insertBundle(const DAVPBMeasurementBundle* bundle, bool isRealtime,
                                       foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // Wraps the message in a shared bundle with no separately encoded events. A null bundle is
    // passed on as null, so the other overload reports it.
    return insertBundle(bundle ? DAVPBMeasurementBundle::initWithMessageInfo(bundle->messageInfo()) : nullptr,
                        DAVEncodedEvents(), isRealtime, error);
}

bool DAVBundleQueueTable::insertBundle(const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                       const DAVEncodedEvents& events, bool isRealtime, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // A null bundle is never encoded; it ends in the same error as an encoding that fails or
    // yields no bytes. Past this check the bundle is known to be non-null.
    auto bytes = bundle ? events.encodeBundle(*bundle) : std::nullopt;
    if (!bytes || bytes->empty()) {
        DAVSetError(error, 1, "Failed to insert nil bundle");
        return false;
    }
    const NANOMessage message = bundle;
    auto appID = NANOGetString(message, DAVPBMeasurementBundle::app_id);
    if (!appID || appID->empty()) {
        DAVSetError(error, 1, "Failed to insert bundle without App ID");
        return false;
    }
    const int64_t endMilliseconds = NANOGetInt64(message, DAVPBMeasurementBundle::bundle_end_time_ms);
    if (endMilliseconds <= 0) {
        DAVSetError(error, 1, "Failed to insert bundle without valid timestamp");
        return false;
    }
    // This tests whether there is an answer at all: "no pass was due" is an optional holding false
    // and lets the insertion go on, while an empty optional means a deletion failed.
    if (!maybeDeleteStaleData(error)) return false;

    auto monitor = DAVMeasurementMonitor();
    // The bundle has milliseconds, the column has seconds: 1500 ms is stored as 1.5. The stale
    // check compares it with the clock in the same unit.
    const double endTimestamp = double(endMilliseconds) / 1000.0;
    const double now = foundation::Clock::current()->now();
    // Only logged, for an end time too far in the past or in the future. The stale pass has
    // already had its turn in this call, so the bundle is stored; a later pass removes it if it is
    // still out of range then.
    if (std::fabs(now - endTimestamp) > double(DAVDatabaseCurrentSettings().maxQueueTime)) {
        monitor->logWithLevel(4, 12016, "Storing bundle outside of the max uploading time span");
    }
    foundation::Error gzipError;
    foundation::Data compressed = utilities::gul_dataByGzippingData(*bytes, &gzipError);
    if (compressed.empty()) {
        monitor->logWithLevel(1, 12017, "Cannot compress data. Error", DAVErrorObject(gzipError));
        DAVSetError(error, 2, "Failed to compress bundle");
        return false;
    }
    monitor->logWithLevel(7, 12018, "Saving bundle. size (bytes)", Value(uint64_t(compressed.size())));
    DAVSqliteStore* store = database_.openStore(error);
    // The compressed bytes are moved into the row here, so their size had to be logged before. The
    // retry count comes from the bundle itself, so a bundle that already carries one keeps it.
    const DAVSqliteStore::Record row{
        {"data", Value(std::move(compressed))},
        {"bundle_end_timestamp", Value(endTimestamp)},
        {"is_realtime", Value(int64_t(isRealtime ? 1 : 0))},
        {"retry_count", Value(NANOGetInt32(message, DAVPBMeasurementBundle::retry_count))}};
    return store && store->upsertRecord(row, kDAVQueueTableName, error);
}

bool DAVBundleQueueTable::incrementRetryCounterForBundlesWithIDs(const foundation::Array& rowIDs,
                                                                 foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (rowIDs.empty()) {
        DAVSetError(error, 1, "Failed to increment retry counter");
        return false;
    }
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return false;
    // Looks at the whole queue, not just at the listed bundles, and only decides whether to log;
    // the increment runs either way. The limit in the condition below is what holds a full counter
    // still.
    auto atLimit = store->numberForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE retry_count = ? LIMIT 1)",
                                         {Value(kRetryCountMax)}, error);
    if (!atLimit) return false;
    if (atLimit->longLongValue() != 0) {
        DAVMeasurementMonitor()->logWithLevel(1, 12054,
                                              "The number of upload retries exceeds the limit. Will remain unchanged.");
    }
    auto condition = DAVStatementConditionWithRowIDs(rowIDs, error);
    if (!condition) return false;
    // The limit goes last because its placeholder follows those of the IDs: rows 4 and 9 give
    // "rowid IN (?,?) AND retry_count < ?" with 4, 9, 2147483647.
    foundation::Array values = rowIDs;
    values.push_back(Value(kRetryCountMax));
    return store->increaseColumn("retry_count", 1, kDAVQueueTableName, *condition + " AND retry_count < ?", values,
                                 error);
}

std::optional<std::vector<DAVBundleRowIDPair>> DAVBundleQueueTable::queryBundlesWithCountLimit(
    int64_t countLimit, int64_t sizeLimit, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The LIMIT counts rows before they are decoded, so a row passed over below still uses up one
    // of countLimit.
    auto rows =
        database_.rowsFromTable("SELECT rowid, data, retry_count FROM queue ORDER BY bundle_end_timestamp ASC LIMIT ?",
                                {Value(countLimit)}, error);
    if (!rows) return std::nullopt;
    std::vector<DAVBundleRowIDPair> pairs;
    int64_t total = 0;
    for (const auto& row : *rows) {
        auto pair = DAVBundleRowIDSinglePair(row);
        if (!pair) continue;
        // The size limit applies to the uncompressed bundle, not to the gzipped column. A bundle
        // without bytes counts as 0.
        auto bytes = pair->bundle->protoBuffer();
        const int64_t size = bytes ? int64_t(bytes->size()) : 0;
        // The first bundle always goes; a later one only while the total stays within the limit.
        if (!pairs.empty() && total + size > sizeLimit) break;
        pairs.push_back(std::move(*pair));
        total += size;
        // Reached only by a first bundle that exceeds the limit alone, as later ones were tested
        // before being added. With a limit of 100, sizes 60, 30, 20 give the first two bundles,
        // and a first bundle of 150 is returned by itself.
        if (total > sizeLimit) break;
    }
    return pairs;
}

std::optional<std::vector<DAVBundleRowIDPair>> DAVBundleQueueTable::queryBundlesWithRowIDsForTesting(
    const foundation::Array& rowIDs, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto condition = DAVStatementConditionWithRowIDs(rowIDs, error);
    if (!condition) return std::nullopt;
    // There is no ORDER BY, and rows that can't be decoded are dropped, so the pairs need not line
    // up with rowIDs.
    auto rows =
        database_.rowsFromTable("SELECT rowid, data, retry_count FROM queue WHERE " + *condition, rowIDs, error);
    if (!rows) return std::nullopt;
    std::vector<DAVBundleRowIDPair> pairs;
    for (const auto& row : *rows) {
        if (auto pair = DAVBundleRowIDSinglePair(row)) pairs.push_back(std::move(*pair));
    }
    return pairs;
}

bool DAVBundleQueueTable::deleteBundlesWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto condition = DAVStatementConditionWithRowIDs(rowIDs, error);
    if (!condition) return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteRecordsFromTableWithName(kDAVQueueTableName, *condition, rowIDs, error);
}

std::optional<bool> DAVBundleQueueTable::maybeDeleteStaleData(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    const DAVDatabaseSettings settings = DAVDatabaseCurrentSettings();
    const double now = foundation::Clock::current()->now();
    // Without a persisted state the last pass counts as time 0 and no stamp is kept afterwards, so
    // the interval can't hold back repeated passes.
    const double lastPass =
        database_.persistedConfig() ? database_.persistedConfig()->lastDeleteStaleBundlesTimestamp() : 0;
    // The absolute difference lets a pass run even when the clock was set back far behind the
    // stamp, instead of waiting for it to catch up.
    if (std::fabs(now - lastPass) <= double(settings.databaseDeleteStaleBundlesInterval)) return false;
    const double maxAge = double(settings.maxQueueTime);
    // Raw events go first, and if that fails the bundles are not touched. The stamp is set only
    // after both succeed, so a failed pass is tried again at the next call.
    if (!DAVRawEventsTable(database_).deleteStaleRawEventsDataOlderThanMaxAge(maxAge, error) ||
        !deleteStaleBundlesOlderThanMaxAge(maxAge, error)) {
        return std::nullopt;
    }
    if (database_.persistedConfig()) database_.persistedConfig()->setLastDeleteStaleBundlesTimestamp(now);
    return true;
}

bool DAVBundleQueueTable::deleteStaleBundlesOlderThanMaxAge(double maxAge, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (maxAge < 0) {
        DAVSetError(error, 1, "Cannot delete stale bundles after negative time period");
        return false;
    }
    DAVSqliteStore* store = database_.openStore(error);
    const double now = foundation::Clock::current()->now();
    // With now at 1000 and maxAge at 100, end times 850 and 1150 go, while 900 stays because the
    // comparison is strict. The casts make SQLite compare the bound values as floating-point
    // numbers.
    return store && store->deleteRecordsFromTableWithName(
                        kDAVQueueTableName, "abs(bundle_end_timestamp - cast(? as REAL)) > cast(? as REAL)",
                        {Value(now), Value(maxAge)}, error);
}

std::optional<double> DAVBundleQueueTable::queryLatestBundleTime(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // MAX over no rows is one row holding NULL in SQLite, so an empty queue reaches numberForQuery
    // as NULL and not as a missing row.
    auto latest = store->numberForQuery("SELECT MAX(bundle_end_timestamp) FROM queue", {}, error);
    if (!latest) return std::nullopt;
    return latest->doubleValue();
}

std::optional<bool> DAVBundleQueueTable::containsRealtimeBundlesWithError(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // Bound, as the raw events' question: the cached statement answers.
    auto found = store->numberForQuery("SELECT EXISTS (SELECT 1 FROM queue WHERE is_realtime = ? LIMIT 1)",
                                       {Value(int64_t(1))}, error);
    if (!found) return std::nullopt;
    return found->longLongValue() != 0;
}
