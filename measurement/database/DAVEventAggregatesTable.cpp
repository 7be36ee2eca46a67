// The event aggregates: one row per event name.

#include "measurement/database/DAVEventAggregatesTable.h"

#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

using foundation::Value;

// Lookup and upsert both match on this column, which makes the name the identity of a row.
constexpr const char kEventNameColumn[] = "name";

// Reads back what rowFromAggregates writes; the column names in the two must stay the same, or a
// field silently falls back to its default here.
std::shared_ptr<DAVEventAggregates> aggregatesFromRow(const DAVDatabase::Row& row) {
    // A row without a name passes "" on, and initWithName decides whether that makes an object;
    // when it gives null, so does this function.
    auto aggregates = DAVEventAggregates::initWithName(
        DAVStringColumn(row, "name").value_or(""), DAVIntColumn(row, "lifetime_count", 0),
        DAVIntColumn(row, "current_bundle_count", 0), DAVIntColumn(row, "current_session_count", 0),
        DAVDoubleColumn(row, "last_fire_timestamp", 0));
    if (!aggregates) return nullptr;
    aggregates->setLastBundledTimestamp(DAVDoubleColumn(row, "last_bundled_timestamp", 0));
    aggregates->setLastBundledDay(DAVIntColumn(row, "last_bundled_day", 0));
    // The one number here whose default is 1 and not 0.
    aggregates->setLastSamplingRate(DAVIntColumn(row, "last_sampling_rate", 1));
    // Stored as an integer: any number but 0 reads as true, though the write side puts only 1 or
    // 0.
    aggregates->setLastExemptFromSampling(DAVIntColumn(row, "last_exempt_from_sampling", 0) != 0);
    // Set only when the column holds a number, so an event ID of 0 stays distinct from having
    // none, which is written as NULL.
    if (auto eventID = DAVNumberColumn(row, "last_sampled_complex_event_id")) {
        aggregates->setLastSampledComplexEventID(eventID->longLongValue());
    }
    return aggregates;
}

std::optional<DAVDatabase::Row> rowFromAggregates(const DAVEventAggregates& aggregates) {
    // The name is the row's key, so an object without one is reported and gives no row to store.
    if (aggregates.name().empty()) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 12020, "Received event aggregates object with empty name for getting dictionary representation");
        return std::nullopt;
    }
    auto eventID = aggregates.lastSampledComplexEventID();
    // An update replaces the stored row whole, so a new field has to be added here as well as to
    // the reader, or it is lost at the next update.
    return DAVDatabase::Row{{"name", Value(aggregates.name())},
                            {"lifetime_count", Value(aggregates.lifetimeCount())},
                            {"current_bundle_count", Value(aggregates.currentBundleCount())},
                            {"current_session_count", Value(aggregates.currentSessionCount())},
                            {"last_fire_timestamp", Value(aggregates.lastFireTimestamp())},
                            {"last_bundled_timestamp", Value(aggregates.lastBundledTimestamp())},
                            {"last_sampling_rate", Value(aggregates.lastSamplingRate())},
                            {"last_bundled_day", Value(aggregates.lastBundledDay())},
                            {"last_exempt_from_sampling", Value(int64_t(aggregates.lastExemptFromSampling() ? 1 : 0))},
                            {"last_sampled_complex_event_id", eventID ? Value(*eventID) : Value()}};
}

}  // namespace

std::optional<int64_t> DAVEventAggregatesTable::publicEventCount(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // In LIKE a bare _ matches any one character, so the escape makes it a literal underscore:
    // "_ab" is left out and "ab_c" is counted. Without it the pattern would match every name of
    // one character or more.
    auto count = store->numberForQuery("SELECT count(1) FROM events WHERE name NOT LIKE '!_%' ESCAPE '!'", {}, error);
    if (!count) return std::nullopt;
    return count->longLongValue();
}

std::optional<std::vector<std::shared_ptr<DAVEventAggregates>>> DAVEventAggregatesTable::allEventAggregates(
    foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    // The limit is the one updateEventAggregates passes for inserts, so a table filled through
    // this class is read in full.
    return database_.allDataTypesFromTableWithName<DAVEventAggregates>(
        kDAVEventsTableName, kDAVDatabaseAllEventMaxCount, error, aggregatesFromRow);
}

std::shared_ptr<DAVEventAggregates> DAVEventAggregatesTable::eventAggregatesWithName(const std::string& name,
                                                                                     foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    auto found = database_.dataTypesFromTableWithName<DAVEventAggregates>(kDAVEventsTableName, kEventNameColumn,
                                                                          Value(name), error, aggregatesFromRow);
    // A failed query and a name with no row both give null; the caller tells them apart by the
    // error.
    if (!found || found->empty()) return nullptr;
    return found->front();
}

bool DAVEventAggregatesTable::updateEventAggregates(const DAVEventAggregates* aggregates, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    return database_.upsertDataType<DAVEventAggregates>(aggregates, kDAVEventsTableName, kEventNameColumn,
                                                        Value(aggregates ? aggregates->name() : std::string()),
                                                        kDAVDatabaseAllEventMaxCount, error, rowFromAggregates);
}

bool DAVEventAggregatesTable::clearCurrentSessionCounts(foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    // Changes a single column in place, so the other counts stay as stored and no objects are
    // built. Without a store the update is skipped and the result is false.
    return store &&
           store->updateAllRecordsInTableWithName(kDAVEventsTableName, "current_session_count", Value(0), error);
}
