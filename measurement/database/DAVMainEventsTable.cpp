// The main event of a decomposed event and the number of its children still to evaluate.

#include "measurement/database/DAVMainEventsTable.h"
#include "measurement/database/DAVDatabaseColumns.h"
#include "measurement/database/DAVDatabaseRows.h"

// A failed query and an ID without a row both return nothing here, and `unusableRow` stays false
// for both; only `error` tells them apart.
std::optional<DAVMainEventsTable::MainEventAndChildCount> DAVMainEventsTable::mainEventAndChildCountPairWithEventID(
    int64_t eventID, foundation::Error* error, bool* unusableRow) {
    database_.queueChecker().assertCurrent();
    // Cleared before the query, so that a flag left over from an earlier call cannot make a failed
    // read look like a row to delete.
    if (unusableRow) *unusableRow = false;
    auto rows = database_.rowsFromTable("SELECT * FROM main_event_params WHERE event_id=? LIMIT 1",
                                        {foundation::Value(eventID)}, error);
    if (!rows || rows->empty()) return std::nullopt;
    const DAVDatabase::Row& row = rows->front();
    // Uses code 3, the same as a failed query, so the flag is what separates a bad row from a bad
    // read.
    auto unusable = [&](const char* description) {
        DAVSetError(error, 3, description);
        if (unusableRow) *unusableRow = true;
        return std::nullopt;
    };
    auto blob = row.find("main_event");
    // A missing column and a blob that does not decode both end as null. The decoder's own error
    // is dropped, as the fixed description below takes its place.
    auto mainEvent = blob == row.end() ? nullptr : DAVEventFromNSData(blob->second, nullptr);
    if (!mainEvent) return unusable("Main event blob is nil in database");
    auto childCount = DAVNumberColumn(row, "children_to_process");
    if (!childCount) return unusable("Complex event does not have children count in database");
    return MainEventAndChildCount{std::move(mainEvent), childCount->longLongValue()};
}

// The event is checked and serialized before the store is opened, so a null or unserializable one
// leaves a row already there as it was. The count is written as given and not added to the stored
// one: a caller that finished one of 3 pieces passes 2.
bool DAVMainEventsTable::updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                                            const DAVEvent* mainEvent,
                                                                            foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (!DAVAssertNotNull(mainEvent, error, 1, "Received nil main event")) return false;
    auto bytes = DAVNSDataFromEvent(*mainEvent);
    if (!DAVAssertNotNil(bytes, error, 1, "Cannot create the main event blob")) return false;
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->upsertRecord({{"event_id", foundation::Value(eventID)},
                                         {"main_event", foundation::Value(std::move(*bytes))},
                                         {"children_to_process", foundation::Value(childEventCount)}},
                                        kDAVMainEventParamsTableName, error);
}

// The delete answers with a number of rows that may be zero, so an ID without a row still counts
// as success.
bool DAVMainEventsTable::deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    DAVSqliteStore* store = database_.openStore(error);
    return store && store->deleteRecordsFromTableWithName(kDAVMainEventParamsTableName, "event_id=?",
                                                          {foundation::Value(eventID)}, error);
}
