#pragma once
// Where upstream IDs start in a store file that cannot know how far the device handed them out:
// one made where an earlier file was set aside (damaged, or in a format SQLite refuses; the copy
// keeps its last-ID record), or one whose last-ID record was lost (no whole number, or its rows
// deleted: every file the store makes holds one from the start). Starting at 2 again would send
// new messages under IDs the service already received for others, and it may drop them as seen.
//
// The set-aside copies ("<file>.corrupt", "<file>.corrupt.2" ... as sqlite::moveDatabaseAside
// names them) are read, each through a read-only connection of its own (the store's connection
// never has them open; their logs are read as they are, or, where a read-only connection cannot
// take a log up, the file alone): the larger of its last-ID record and its highest stored
// upstream ID, integers from 1 below kVEDMessagingLargestRmqId. A copy's last ID "cannot be read"
// when the file does not open, a statement fails (damage, a refused header, a missing table; a
// failed reading of the stored IDs is not taken for none), it holds no such record, or the
// reading takes more than a bounded amount of SQLite's work (a copy is outside data: a schema of
// any shape must neither crash nor hang the start). Neither the copy nor its log is written. The
// reading of a copy in log mode makes the log's index ("<copy>-shm", rebuilt from the log) and,
// where no log is there, an empty "<copy>-wal": both are removed once its connection is closed,
// so a reading leaves beside the copy only what was there (an index already there is rebuilt in
// place; a kill during the reading leaves the two files, which later readings leave as they are).
//
// Where some copy's last ID cannot be read, IDs start above a floor from the clock as well: the
// wall clock's nanoseconds since 1970 (1.7e18 in 2024; it stays below kVEDMessagingLargestRmqId,
// 9.2e18, until the year 2255, where it stops, and the service takes any 64-bit ID as its decimal text). A device
// hands out one ID per upstream message and skips at most the rest of a block of
// kVEDMessagingRmqIdBlock at each start, far fewer than a billion a second: a sequence that
// began at 2 cannot have reached the floor, nor one that began at an earlier floor have caught
// up with the clock since. Only a clock set back across an earlier start above a floor lets an
// ID come again, and only when that file's record cannot be read either.
//
// Threads: any; files only. Errors: none; what cannot be read is answered as such.

#include <cstdint>
#include <optional>
#include <string>

struct VEDMessagingRmqIdStart {
    int64_t above;       // new IDs are above it
    std::string reason;  // what it is, for the line that says so
};

// Where IDs start in a new file at `path` beside the copies set aside there; nothing when no copy
// is there (a first start: the store's IDs start at 2).
std::optional<VEDMessagingRmqIdStart> VEDMessagingRmqIdStartBesideSetAsideCopies(const std::string& path);

// The last ID the set-aside copy at `path` shows handed out (see above); nothing when it cannot
// be read.
std::optional<int64_t> VEDMessagingLastRmqIdOfSetAsideCopy(const std::string& path);

// The floor from the clock (see above).
int64_t VEDMessagingRmqIdClockFloor();
