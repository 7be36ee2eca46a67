#pragma once
// DAVUploadDataFacts: what the upload schedule asks of the stored data after every event
// (whether bundles are queued and raw events stored, the newest bundle's and raw event's
// times, whether any of them is real-time), kept in memory between the questions.
//
// An answer is read from the database once (by the caller, which logs a failed query as it
// always has) and kept while its table has not changed (DAVTableStamp.h). One raw event
// stored by the intake updates the kept raw-event answers in place instead of dropping them,
// so a steady stream of events reads nothing.
//
// Threads: the measurement worker queue, as the database.

#include <cstdint>
#include <optional>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVTableStamp.h"

class DAVUploadDataFacts {
public:
    struct Table {
        std::optional<bool> empty;
        std::optional<double> latestTime;
        std::optional<bool> realtime;
    };

    // Drops the answers that may no longer hold; call before reading them.
    void validate(DAVDatabase& database);
    Table& queue() { return queue_; }
    Table& rawEvents() { return rawEvents_; }

    // The raw-events change count just before the intake's storage transaction, and, once it
    // committed, the event it inserted: the kept answers take it in when nothing but that
    // transaction changed the table since they were read (the oldest rows deleted to make
    // room for it drop the newest time, and a real-time mark, they may have held).
    static uint64_t rawEventsChangeCount(DAVDatabase& database);
    void rawEventInserted(DAVDatabase& database, uint64_t countBefore, double timestamp, bool realtime);

private:
    DAVTableStamp queueStamp_;
    DAVTableStamp rawEventsStamp_;
    Table queue_;
    Table rawEvents_;
};
