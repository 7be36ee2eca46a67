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
// The floor owed: where commits of the store's log were lost (a log whose reads keep failing, cut
// or set aside), the last-ID record may have gone with them, and the floor must take its place
// before any ID is handed out above the old record. The floor itself is a commit, which a full disk
// refuses, perhaps for many starts. So before the log goes, the loss is marked beside the file
// ("<file>.floor-owed": an empty file, written whole as writeAtomically writes, which takes no
// block of data and so is made on a full disk too); the log does not go where it cannot be made.
// The mark's time (its modification, in the clock's nanoseconds since 1970) is the floor owed:
// every ID handed out before the loss lies below it, as below the clock then. A start that finds
// the mark raises the record to the larger of it and the clock's floor, says so (13019), and
// removes the mark once the record is in the file; a record already at or above the mark's time
// was raised after the loss (a kill came before the mark's removal), and the mark just goes. So
// the floor is raised, and said, by the first start that can write it, whatever starts between
// could not, and once per loss. A later loss before it was raised makes the mark anew, its time
// then. A file system that keeps coarser times makes the mark's time earlier than the loss: a
// floor raised within that step before it takes the mark for raised.
//
// Threads: any; files only. Errors: none; what cannot be read is answered as such.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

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

// The mark of a floor owed beside the store's file at `path`.
std::string VEDMessagingRmqFloorOwedMarkPath(const std::string& path);
// Marks the floor owed (anew where a mark is there); false, with the error, where it cannot.
[[nodiscard]] bool VEDMessagingMarkRmqFloorOwed(const std::string& path, foundation::Error* error);
// The floor the mark beside the file owes (its time, clamped as the clock's floor is); nothing
// without a mark.
std::optional<int64_t> VEDMessagingRmqFloorOwed(const std::string& path);
// Removes the mark, once the record at or above its floor is in the file.
void VEDMessagingRmqFloorRaised(const std::string& path);
