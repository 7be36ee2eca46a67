#include "measurement/engine/DAVUploadDataFacts.h"

#include <algorithm>

namespace {

constexpr const char kQueueTable[] = "queue";
constexpr const char kRawEventsTable[] = "raw_events";

}  // namespace

void DAVUploadDataFacts::validate(DAVDatabase& database) {
    DAVSqliteStore* store = database.sqliteStore().get();
    auto version = database.dataVersion(nullptr);
    if (!store || store != store_ || !version || version != dataVersion_) {
        store_ = store;
        dataVersion_ = version;
        queue_ = {};
        rawEvents_ = {};
        if (!store) return;
    }
    const uint64_t queueChanges = store->changeCountForTable(kQueueTable);
    if (queueChanges != queueChanges_) {
        queueChanges_ = queueChanges;
        queue_ = {};
    }
    const uint64_t rawEventsChanges = store->changeCountForTable(kRawEventsTable);
    if (rawEventsChanges != rawEventsChanges_) {
        rawEventsChanges_ = rawEventsChanges;
        rawEvents_ = {};
    }
}

uint64_t DAVUploadDataFacts::rawEventsChangeCount(DAVDatabase& database) {
    const DAVSqliteStore* store = database.sqliteStore().get();
    return store ? store->changeCountForTable(kRawEventsTable) : 0;
}

void DAVUploadDataFacts::rawEventInserted(DAVDatabase& database, uint64_t countBefore, double timestamp,
                                          bool realtime) {
    if (database.sqliteStore().get() != store_ || countBefore != rawEventsChanges_) return;
    const uint64_t countAfter = rawEventsChangeCount(database);
    if (countAfter <= countBefore) return;
    rawEventsChanges_ = countAfter;
    if (countAfter != countBefore + 1) {
        // The oldest rows went to make room (or the count is another table's too): what they
        // held may have been the newest time or the only real-time mark.
        rawEvents_.latestTime.reset();
        if (rawEvents_.realtime.value_or(true)) rawEvents_.realtime.reset();
    }
    rawEvents_.empty = false;
    if (rawEvents_.latestTime) rawEvents_.latestTime = std::max(*rawEvents_.latestTime, timestamp);
    if (realtime) rawEvents_.realtime = true;
}
