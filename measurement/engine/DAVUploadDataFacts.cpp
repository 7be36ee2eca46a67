/*
 * Keeps cached facts about the queue and raw-event tables, each set under a stamp of its table.
 * validate drops a set whose stamp has changed. rawEventInserted carries the raw-event facts
 * across an insert instead.
 */
#include "measurement/engine/DAVUploadDataFacts.h"

#include <algorithm>

void DAVUploadDataFacts::validate(DAVDatabase& database) {
    const auto version = database.dataVersion(nullptr);
    const auto queue = DAVTableStamp::of(database, kDAVQueueTableName, version);
    if (queue != queueStamp_) {
        queueStamp_ = queue;
        queue_ = {};
    }
    const auto rawEvents = DAVTableStamp::of(database, kDAVRawEventsTableName, version);
    if (rawEvents != rawEventsStamp_) {
        rawEventsStamp_ = rawEvents;
        rawEvents_ = {};
    }
}

uint64_t DAVUploadDataFacts::rawEventsChangeCount(DAVDatabase& database) {
    const DAVSqliteStore* store = database.sqliteStore().get();
    return store ? store->changeCountForTable(kDAVRawEventsTableName) : 0;
}

void DAVUploadDataFacts::rawEventInserted(DAVDatabase& database, uint64_t countBefore, double timestamp,
                                          bool realtime) {
    // Facts that were not current just before the insert are left under their old stamp, for
    // validate to drop.
    if (!rawEventsStamp_.store || database.sqliteStore().get() != rawEventsStamp_.store ||
        countBefore != rawEventsStamp_.changes) {
        return;
    }
    const uint64_t countAfter = rawEventsChangeCount(database);
    if (countAfter <= countBefore) return;
    rawEventsStamp_.changes = countAfter;
    // A count going from 7 to 8 is this insert alone; 7 to 10 means other changes too.
    if (countAfter != countBefore + 1) {
        // The oldest rows went to make room (or the count is another table's too): what they
        // held may have been the newest time or the only real-time mark.
        rawEvents_.latestTime.reset();
        // A known false survives, since removing rows cannot add a mark.
        if (rawEvents_.realtime.value_or(true)) rawEvents_.realtime.reset();
    }
    rawEvents_.empty = false;
    // An unknown latest time stays unknown, as older rows may be newer in time.
    if (rawEvents_.latestTime) rawEvents_.latestTime = std::max(*rawEvents_.latestTime, timestamp);
    if (realtime) rawEvents_.realtime = true;
}
