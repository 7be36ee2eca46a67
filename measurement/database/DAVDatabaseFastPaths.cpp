#include <algorithm>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

// Row counting: every insert into and delete from raw_events moves the one number in
// raw_events_count, so the absolute limit knows the count without walking the table.
// The indexes serve MAX(timestamp), the real-time EXISTS and the queue's order by end time
// with its MAX and real-time EXISTS, so SQLite answers the same statements without
// walking the tables. Files written before these existed (or whose raw_events was
// rebuilt, which drops its triggers and indexes) get them at the next open, the count
// taken then.
constexpr const char* kRawEventsCountTriggers[] = {
    "CREATE TRIGGER raw_events_count_insert AFTER INSERT ON raw_events "
    "BEGIN UPDATE raw_events_count SET count = count + 1; END",
    "CREATE TRIGGER raw_events_count_delete AFTER DELETE ON raw_events "
    "BEGIN UPDATE raw_events_count SET count = count - 1; END",
};
constexpr const char* kFastPathIndexes[] = {
    "CREATE INDEX IF NOT EXISTS raw_events_timestamp ON raw_events (timestamp)",
    "CREATE INDEX IF NOT EXISTS raw_events_is_realtime ON raw_events (is_realtime)",
    "CREATE INDEX IF NOT EXISTS queue_bundle_end_timestamp ON queue (bundle_end_timestamp)",
    "CREATE INDEX IF NOT EXISTS queue_is_realtime ON queue (is_realtime)",
};
constexpr const char kRawEventsCountIsInStep[] =
    "SELECT (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
    "('raw_events_count_insert', 'raw_events_count_delete')) = 2 AND "
    "(SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'raw_events_count') = 1";
// The count is read back from the file, which anything may have written: at open it must be
// one row that equals the table's rows.
constexpr const char kRawEventsCountAgrees[] =
    "SELECT (SELECT count(*) FROM raw_events_count) = 1 AND "
    "(SELECT count FROM raw_events_count) IS (SELECT count(*) FROM raw_events)";

}  // namespace

bool DAVDatabase::ensureFastPaths(foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return false;
    for (const char* index : kFastPathIndexes) {
        if (!store->executeSQL(index, error)) return false;
    }
    auto inStep = store->numberForQuery(kRawEventsCountIsInStep, {}, error);
    if (!inStep) return false;
    if (inStep->longLongValue() != 0) {
        auto agrees = store->numberForQuery(kRawEventsCountAgrees, {}, error);
        if (!agrees) return false;
        if (agrees->longLongValue() != 0) return true;
        DAVMeasurementMonitor()->logWithLevel(4, 12056, "Stored raw event count disagrees with the table; recounted");
    }
    bool made = false;
    const bool committed = store->performTransaction(
        [&] {
            made = store->executeSQL("DROP TRIGGER IF EXISTS raw_events_count_insert", error) &&
                   store->executeSQL("DROP TRIGGER IF EXISTS raw_events_count_delete", error) &&
                   store->executeSQL("DROP TABLE IF EXISTS raw_events_count", error) &&
                   store->executeSQL("CREATE TABLE raw_events_count (count INTEGER NOT NULL)", error) &&
                   store->executeSQL("INSERT INTO raw_events_count (count) SELECT count(*) FROM raw_events", error) &&
                   std::all_of(std::begin(kRawEventsCountTriggers), std::end(kRawEventsCountTriggers),
                               [&](const char* trigger) { return store->executeSQL(trigger, error); });
            return made;
        },
        error);
    return committed && made;
}
