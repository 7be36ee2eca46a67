/*
 * Stores raw events in raw_events and the metadata bundles they belong to in raw_events_metadata,
 * joined by a 64-bit fingerprint of the bundle's bytes. Rowid serves as the age of an event: the
 * oldest one decides which fingerprint comes next, the rows of that fingerprint are read in rowid
 * order, and deletions by position or by count start from the lowest. A row becomes an event again
 * either by reading its blob in place or, where that fails, by a full decode that names the error.
 * Methods that touch the database check first that they run on its queue.
 */
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVDatabaseSettings.h"
#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "nano/NANOAccessors.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kFingerprintColumn[] = "metadata_fingerprint";
// The event's origin travels among the parameters under this name; reading a row takes it out of
// them again.
constexpr const char kOriginParameter[] = "_o";

// Makes a missing column and an SQL NULL the same answer, so callers test once. The type of the
// value is not checked here.
std::optional<Value> presentColumn(const DAVDatabase::Row& row, const char* name) {
    auto found = row.find(name);
    if (found == row.end() || found->second.isNull()) return std::nullopt;
    return found->second;
}

// The answer of a yes-or-no query.
std::optional<bool> flag(const std::optional<Value>& number) {
    // A query that gave no number stays without an answer, so a failure is not taken for a no.
    if (!number) return std::nullopt;
    return number->longLongValue() != 0;
}

}  // namespace

// ---- Metadata ----

bool DAVRawEventsTable::insertIfNotExistsRawEventMetadata(const DAVPBMeasurementBundle* metadata,
                                                          foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto bytes = metadata ? metadata->protoBuffer() : std::nullopt;
    // A null bundle and one that does not serialize are treated alike: logged, then refused with
    // code 2.
    if (!bytes) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 12011, "Received empty measurement bundle metadata for getting dictionary representation");
        DAVSetError(error, 2, "Failed to insert/update unknown data type");
        return false;
    }
    // The fingerprint is taken from the very bytes that are stored, so equal bundles share one
    // row. The other overload spares a caller that has both from computing them again.
    return insertIfNotExistsRawEventMetadata(*bytes, dav_64LSBMD5(*bytes), error);
}

// Tries the cheapest proof first: equal bytes, then a stored row that decodes, and only then a
// write. The fingerprint is taken as given and not checked against the bytes.
bool DAVRawEventsTable::insertIfNotExistsRawEventMetadata(const foundation::Data& bytes, int64_t fingerprint,
                                                          foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The same bytes stored already, as for every event while the user properties stay: no
    // need to decode the row to know it is sound.
    auto stored = database_.rowsFromTable("SELECT metadata FROM raw_events_metadata WHERE metadata_fingerprint = ?",
                                          {Value(fingerprint)}, nullptr);
    // The read above reports no error: if it failed, the decode below runs, and after it the
    // write, whose error does reach the caller.
    if (stored && stored->size() == 1) {
        auto metadata = stored->front().find("metadata");
        if (metadata != stored->front().end() && metadata->second.data() && *metadata->second.data() == bytes) {
            return true;
        }
    }
    // A row that decodes is kept even if its bytes differ from those given. An error here only
    // means there is no usable row, so it stays local and the row is written anew.
    foundation::Error readError;
    if (queryRawEventsMetadataWithFingerprint(fingerprint, &readError)) return true;
    Row row{{kFingerprintColumn, Value(fingerprint)}, {"metadata", Value(bytes)}};
    return database_.upsertDataType<Row>(&row, kDAVRawEventsMetadataTableName, kFingerprintColumn, Value(fingerprint),
                                         kDAVDatabaseRawEventsMetadataMaxCount, error,
                                         [](const Row& written) -> std::optional<Row> { return written; });
}

// Null means either that no bundle is stored or that the read failed; `error` tells which.
std::shared_ptr<DAVPBMeasurementBundle> DAVRawEventsTable::queryRawEventsMetadataWithFingerprint(
    int64_t fingerprint, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto found = database_.dataTypesFromTableWithName<DAVPBMeasurementBundle>(
        kDAVRawEventsMetadataTableName, kFingerprintColumn, Value(fingerprint), error,
        [](const Row& row) -> std::shared_ptr<DAVPBMeasurementBundle> {
            if (row.empty()) {
                DAVMeasurementMonitor()->logWithLevel(4, 12012,
                                                      "Received empty dictionary for getting measurement bundle");
                return nullptr;
            }
            auto metadata = presentColumn(row, "metadata");
            // Zero bytes are a valid encoding of a protobuf message with no fields set, so an
            // empty blob has to be refused before parsing or it could pass as a bundle.
            if (!metadata || !metadata->data() || metadata->data()->empty()) {
                DAVMeasurementMonitor()->logWithLevel(
                    4, 12013, "Event metadata should not be empty for getting measurement bundle");
                return nullptr;
            }
            return DAVPBMeasurementBundle::initWithBuffer(*metadata->data());
        });
    if (!found || found->empty()) return nullptr;
    return found->front();
}

// Does not look whether events still refer to the fingerprint;
// containsRawEventWithMetadataFingerprint answers that.
bool DAVRawEventsTable::deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteRecordsFromTableWithName(kDAVRawEventsMetadataTableName, "metadata_fingerprint == ?",
                                                          {Value(fingerprint)}, error);
}

// With no events left the inner list is empty and NOT IN holds for every row, so all metadata
// goes.
bool DAVRawEventsTable::deleteUnusedRawEventsMetadata(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store &&
           store->deleteRecordsFromTableWithName(
               kDAVRawEventsMetadataTableName,
               "metadata_fingerprint NOT IN (SELECT DISTINCT metadata_fingerprint FROM raw_events)", {}, error);
}

// ---- Raw events ----

bool DAVRawEventsTable::insertRawEvent(const DAVEvent* event, int64_t metadataFingerprint, bool isRealtime,
                                       foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!event) {
        DAVSetError(error, 1, "Received empty event for inserting in the database");
        return false;
    }
    // Builds the row from the event. No row comes of an event that gives no message or does not
    // serialize.
    const auto row = [&](const DAVEvent& stored) -> std::optional<Row> {
        NANOMessage proto = stored.protoEvent();
        if (!proto) return std::nullopt;
        // The name has its own column.
        NANOClearField(proto, DAVPBEvent::name);
        auto data = proto->protoBuffer();
        if (!data) return std::nullopt;
        // The name was cleared from the blob, so this column is its only copy, and reading a row
        // takes the timestamp from its column as well. The realtime flag is stored as 1 or 0
        // because containsRealtimeRawEventsWithError compares with 1.
        return Row{{"name", Value(stored.name())},
                   {"timestamp", Value(stored.timestamp())},
                   {kFingerprintColumn, Value(metadataFingerprint)},
                   {"data", Value(std::move(*data))},
                   {"is_realtime", Value(int64_t(isRealtime ? 1 : 0))}};
    };
    return database_.insertDataType<DAVEvent>(event, kDAVRawEventsTableName, error, row);
}

std::optional<bool> DAVRawEventsTable::isRawEventsTableEmpty(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // EXISTS stops at the first row, so the cost does not grow with the table as a count would.
    return flag(store->numberForQuery("SELECT NOT EXISTS (SELECT 1 FROM raw_events LIMIT 1)", {}, error));
}

// The highest timestamp, which need not be that of the row inserted last. On an empty table MAX is
// NULL, which gives nothing without an error.
std::optional<double> DAVRawEventsTable::queryLatestRawEventTime(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    auto latest = store->numberForQuery("SELECT MAX(timestamp) FROM raw_events", {}, error);
    if (!latest) return std::nullopt;
    return latest->doubleValue();
}

std::optional<bool> DAVRawEventsTable::containsRawEventWithMetadataFingerprint(int64_t fingerprint,
                                                                               foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    return flag(store->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE metadata_fingerprint = ? LIMIT 1)",
                                      {Value(fingerprint)}, error));
}

std::optional<bool> DAVRawEventsTable::containsRealtimeRawEventsWithError(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // The flag is bound, so the statement is the store's cached one: the upload schedule asks
    // after every run of events that pushed old ones out.
    return flag(store->numberForQuery("SELECT EXISTS (SELECT 1 FROM raw_events WHERE is_realtime = ? LIMIT 1)",
                                      {Value(int64_t(1))}, error));
}

std::optional<std::vector<DAVDatabase::Row>> DAVRawEventsTable::rawEventRowsWithMetadataFingerprint(
    int64_t fingerprint, foundation::Error* error, const DAVSqliteStore::RecordFilter& filter) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // The rowid is asked for by name because `*` does not include SQLite's implicit one, and both
    // row readers need it. Ascending order makes a batch cut off by the limit the oldest rows,
    // leaving the newer ones for a later read.
    return store->recordsForQuery(
        "SELECT rowid, * FROM raw_events WHERE metadata_fingerprint = ? ORDER BY rowid ASC LIMIT ?",
        {Value(fingerprint), Value(kDAVDatabaseRawEventsSelectLimit)}, error, filter);
}

std::optional<std::vector<std::shared_ptr<DAVRawEventData>>>
DAVRawEventsTable::rawEventsWithMetadataFingerprintForTesting(int64_t fingerprint, foundation::Error* error,
                                                              const DAVSqliteStore::RecordFilter& filter) {
    auto rows = rawEventRowsWithMetadataFingerprint(fingerprint, error, filter);
    if (!rows) return std::nullopt;
    std::vector<std::shared_ptr<DAVRawEventData>> events;
    for (const auto& row : *rows) {
        // A row that cannot be converted is skipped but leaves its error behind: with one bad row
        // of three, two events are returned and `error` is set. Only when all rows fail is there
        // no result.
        if (auto event = rawEventDataFromDictionary(&row, error)) events.push_back(std::move(event));
    }
    if (!rows->empty() && events.empty()) return std::nullopt;
    return events;
}

// The condition names no fingerprint. With rowids 1 and 3 under one bundle and 2 under another, a
// maximum of 3 deletes all three.
bool DAVRawEventsTable::deleteRawEventsWithMaxRowID(int64_t rowID, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteRecordsFromTableWithName(kDAVRawEventsTableName, "rowid <= ?", {Value(rowID)}, error);
}

std::optional<int64_t> DAVRawEventsTable::rawEventsCount(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // Another connection may have written anything into the count since the open checked it.
    // No more rows fit than the span of their rowids, which the table's b-tree answers at
    // once; a count that is no whole number in that range (NULL here) is recounted. (No WHERE:
    // the statement stays in the store's cache.)
    foundation::Error readError;
    // The stored count is checked against a bound, not recounted: with rowids 5 to 9 the span is 9
    // - 5 + 1 = 5, so a stored 7 gives NULL while a 4 passes. On an empty table the bound is 0. A
    // count table with no row or several gives NULL too.
    auto count = store->numberForQuery(
        "SELECT CASE WHEN (SELECT count(*) FROM raw_events_count) = 1 THEN (SELECT CASE WHEN typeof(count) = "
        "'integer' AND count >= 0 AND count <= coalesce((SELECT max(rowid) FROM raw_events) - (SELECT min(rowid) "
        "FROM raw_events) + 1, 0) THEN count END FROM raw_events_count) END",
        {}, &readError);
    if (count) return count->longLongValue();
    // No number and no error means the NULL above, which is repaired below. A failed read is
    // passed on instead, without touching the count.
    if (readError) {
        if (error) *error = readError;
        return std::nullopt;
    }
    DAVMeasurementMonitor()->logWithLevel(4, 12056, "Stored raw event count disagrees with the table; recounted");
    // Deleting first clears surplus rows, so the insert leaves exactly one whether there were none
    // or many.
    if (!store->executeSQL("DELETE FROM raw_events_count", error) ||
        !store->executeSQL("INSERT INTO raw_events_count (count) SELECT count(*) FROM raw_events", error)) {
        return std::nullopt;
    }
    count = store->numberForQuery("SELECT count FROM raw_events_count", {}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<int64_t> DAVRawEventsTable::deleteRawEventsOverAbsoluteLimit(foundation::Error* error,
                                                                           std::optional<int64_t> storedCount) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // All but the newest (limit - 1) go, so that one more fits; a limit of 0 empties the table.
    const int64_t kept = std::max<int64_t>(DAVDatabaseCurrentSettings().maxEventsStored - 1, 0);
    // A count handed in spares the query and skips the range check of rawEventsCount.
    auto count = storedCount ? storedCount : rawEventsCount(error);
    if (!count) return std::nullopt;
    // A count handed in may come from the file: its difference is taken without overflow.
    int64_t excess = 0;
    // With a limit of 8 and 10 rows, 7 are kept and the excess is 3; offset 2 then finds the
    // third-oldest rowid, and the rows up to it go. Seven remain, and the next event makes eight.
    if (__builtin_sub_overflow(*count, kept, &excess) || excess <= 0) return 0;
    // The oldest `excess` rows by rowid are exactly those the newest `kept` leave over: every
    // row up to the excess-th, found by one walk from the oldest (a list of the rowids would
    // be built in a temporary table, at every event of a full store). A count above the rows
    // there are takes them all.
    auto deleted = store->deleteRecordsFromTableWithName(
        kDAVRawEventsTableName,
        "rowid <= coalesce((SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT 1 OFFSET ?), (SELECT max(rowid) "
        "FROM raw_events))",
        {Value(excess - 1)}, error);
    // Metadata whose last event went is left in place here, unlike in the deletion by age.
    if (!deleted) return std::nullopt;
    return *deleted;
}

bool DAVRawEventsTable::deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // Any absolute difference is greater than a negative age, so without this check a value of -1
    // would delete every event.
    if (maxAge < 0) {
        DAVSetError(error, 1, "Cannot delete stale raw events given negative time period");
        return false;
    }
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return false;
    const double now = foundation::Clock::current()->now();
    // The distance counts in both directions, so events stamped too far ahead of the clock go as
    // well. With now at 10000 and an age of 3600, timestamps from 6400 to 13600 stay, both ends
    // included. The casts keep the comparison numeric however the values are bound.
    auto deleted = store->deleteRecordsFromTableWithName(kDAVRawEventsTableName,
                                                         "abs(timestamp - cast(? as REAL)) > cast(? as REAL)",
                                                         {Value(now), Value(maxAge)}, error);
    if (!deleted) return false;
    // Metadata can only have lost its last event if something was deleted, so the second statement
    // is skipped otherwise. Its failure fails the call.
    return *deleted == 0 || deleteUnusedRawEventsMetadata(error);
}

std::optional<int64_t> DAVRawEventsTable::nextMetadataFingerprintToProcess(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // SQLite takes a bare column beside MIN from the row that holds the minimum, so this is the
    // fingerprint of the oldest event. Without MIN(rowid) the query would no longer pick that row.
    auto rows = database_.rowsFromTable("SELECT metadata_fingerprint, MIN(rowid) FROM raw_events", {}, error);
    if (!rows) return std::nullopt;
    if (rows->size() != 1) {
        DAVSetError(error, 2, "Only one event metadata should be processed");
        return std::nullopt;
    }
    auto fingerprint = presentColumn(rows->front(), kFingerprintColumn);
    // An aggregate over an empty table still yields one row, filled with NULL. Nothing to process
    // therefore returns nothing and sets no error.
    if (!fingerprint) return std::nullopt;
    return fingerprint->longLongValue();
}

// Touches no database, so it needs no queue. Code 1 stands for a missing row or column, code 2 for
// contents that do not make an event.
std::shared_ptr<DAVRawEventData> DAVRawEventsTable::rawEventDataFromDictionary(const Row* row,
                                                                               foundation::Error* error) {
    if (!row) {
        DAVSetError(error, 1, "Received empty dictionary for getting raw event data");
        return nullptr;
    }
    auto rowID = presentColumn(*row, "rowid");
    if (!rowID) {
        DAVSetError(error, 1, "Unable to find row ID in the database dictionary");
        return nullptr;
    }
    auto data = presentColumn(*row, "data");
    if (!data) {
        DAVSetError(error, 1, "Unable to find event data in the database dictionary");
        return nullptr;
    }
    auto fingerprint = presentColumn(*row, kFingerprintColumn);
    if (!fingerprint) {
        DAVSetError(error, 1, "Unable to find event metadata in the database dictionary");
        return nullptr;
    }
    // A column that holds something other than a blob is reported as a parse failure, not as
    // missing data.
    auto proto = data->data() ? DAVPBEvent::initWithBuffer(*data->data()) : nullptr;
    if (!proto) {
        DAVSetError(error, 2, "Failed to parse event from data");
        return nullptr;
    }
    // A missing name is passed on as a null value and a missing timestamp as 0, unlike the three
    // columns above, which are required.
    const Value name = presentColumn(*row, "name").value_or(Value());
    const double timestamp = presentColumn(*row, "timestamp").value_or(Value(0.0)).doubleValue();
    // The blob keeps this time in milliseconds: 1500 becomes 1.5 seconds.
    const double previousTimestamp = double(NANOGetInt64(proto, DAVPBEvent::previous_time_ms)) / 1000.0;

    std::optional<std::string> origin;
    foundation::Dictionary parameters;
    auto params = NANOGetArray(proto, DAVPBEvent::params, &DAVPBEventParam::messageClass());
    for (const auto& element : params.value_or(foundation::Array{})) {
        NANOMessage param = NANOMessageFromValue(element);
        // A parameter without a name has no key to be kept under.
        auto paramName = NANOGetString(param, DAVPBEventParam::name);
        if (!paramName) continue;
        // The field is tested first so that a string never set differs from an empty one. An
        // origin never set fails at once; an empty one is caught after the loop.
        auto text = NANOHasField(param, DAVPBEventParam::string_value)
                        ? NANOGetString(param, DAVPBEventParam::string_value)
                        : std::nullopt;
        if (*paramName == kOriginParameter) {
            if (!text) {
                DAVSetError(error, 2, "Cannot create an event from database. Origin parameter is not a string");
                return nullptr;
            }
            // The origin is kept apart and does not enter the dictionary of parameters.
            origin = *text;
        } else if (auto value = DAVEventParamProtoValue(param)) {
            // If a name occurs twice, the later value replaces the earlier.
            parameters[*paramName] = std::move(*value);
        } else {
            // A value of unknown type costs only that parameter; the rest of the event is still
            // built.
            DAVMeasurementMonitor()->logWithLevel(
                4, 12015, "Unknown event parameter type from converting an event from database. Event param name",
                Value(DAVFormattedParameterName(Value(*paramName))));
        }
    }
    // An event with no parameters at all ends here too, as its origin would have been one of them.
    if (!origin || origin->empty()) {
        DAVSetError(error, 2, "Cannot create an event from database. Missing origin parameter");
        return nullptr;
    }
    auto event = DAVEvent::initWithOrigin(Value(*origin), false, name, timestamp, previousTimestamp, parameters);
    auto rawEvent = event
                        ? DAVRawEventData::initWithRawEvent(event, rowID->longLongValue(), fingerprint->longLongValue())
                        : nullptr;
    if (!rawEvent) DAVSetError(error, 2, "Failed to initialize raw event data from dictionary");
    return rawEvent;
}

// Tries to read the blob in place and falls back to the full decode, which either succeeds or
// supplies the error.
std::unique_ptr<DAVStoredRawEvent> DAVStoredRawEvent::fromRow(const foundation::Dictionary& row,
                                                              foundation::Error* error) {
    auto rowID = presentColumn(row, "rowid");
    auto data = presentColumn(row, "data");
    auto name = presentColumn(row, "name");
    // The fingerprint is only tested for presence and not kept. A row without it goes to the full
    // decode, which refuses it with code 1.
    if (rowID && data && data->data() && name && name->string() && presentColumn(row, "metadata_fingerprint")) {
        auto stored = std::make_unique<DAVStoredRawEvent>(
            rowID->longLongValue(), *name->string(), presentColumn(row, "timestamp").value_or(Value(0.0)).doubleValue(),
            *data->data());
        // A blob that cannot be read in place is not yet an error; the decode below decides.
        if (stored->readInPlace()) return stored;
    }
    auto rawEvent = DAVRawEventsTable::rawEventDataFromDictionary(&row, error);
    if (!rawEvent) return nullptr;
    // In this form only the row ID and `event_` carry anything: the name, time and data handed to
    // the constructor are placeholders, so the content has to be taken from the event.
    auto stored = std::make_unique<DAVStoredRawEvent>(rawEvent->rowID(), std::string(), 0, foundation::Data());
    stored->event_ = rawEvent->rawEvent();
    return stored;
}
