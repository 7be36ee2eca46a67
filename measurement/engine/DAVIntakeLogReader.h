#pragma once
// DAVIntakeLogReader: the reading of the intake log's files (DAVIntakeLog.h says what they hold,
// DAVIntakeLogFormat.h their bytes), kept apart from their writing: an earlier process's file
// (DAVIntakeLog::EarlierFile, DAVIntakeLog::parse for bytes in memory) and the live file's records
// read back through the descriptor the log writes with (liveRecords, for DAVIntakeLog::recordsAfter).
//
// A read of a file (EarlierFile, and recordsAfter's of this log's own) that fails is read again, at
// once and then once more after a short wait (100 ms, on the reading thread), before it counts: a
// disk's error of the moment (EIO once, then the same bytes read fine) says nothing of the file.
// Only a read that still fails stops the reading there (EarlierFile::readError, or an Unreadable
// open). A stretch whose read still fails is read again a sector (512 bytes) at a time, so that
// every whole record before the first sector that cannot be read is given. Past it, the reading
// looks for the next record that is surely one: it frames, its checksum holds, its payload is a
// record this engine writes, and, in a file of numbered records, its number follows the last one
// read by as many records as the bytes between could hold (one at least). The sectors searched are
// read once each, those that fail passed over. An EarlierFile stops there (next() answers nothing,
// Contents says what the stretch costs: exactly by the numbers, else one record and its bytes),
// and goes on at that record once told to (readOnPastUnreadable: the take-in decides when a loss
// is due, DAVIntakeUnreadableLogs.h); the live file's reading goes on at once (liveRecords: its
// caller counts what it did not get). So only the records the unreadable bytes touch are lost.
// Bytes that cannot be read before the settled point (below) cost nothing: the reading goes on at
// that point, as past damage there.
//
// Reading (parse, EarlierFile) trusts nothing: a header that is short, zero-filled, of
// another format or of another container yields no record; records are taken up to the first
// that is torn (past the end), too long, of an unknown kind or fails its checksum; the rest
// is dropped and counted as the fewest records it must have held: one for a record that frames
// but fails its check, and each record behind it that still frames and passes its checksum.
// Bytes after the last whole record that frame no record (the write a kill cut short, whose
// call had not returned, or bytes added from outside) are counted as bytes, not as a record.
// Zeros from there to the end are counted apart: what a power loss leaves where the file grew
// before the bytes appended reached the disk. Their records' calls had returned, and how many
// they were nothing tells: the count the header keeps lags the appends, and a file cut there by
// a power loss reads like a file that ends there.
// Damage that lies before the settled point (the floor, or the position the database holds in
// the file) costs no call: what lies before it was taken in, or counted lost, by the process
// that wrote it (a live reading that cannot read a stretch back passes over it, DAVIntakeFeed.h).
// The reading goes on at that point, a record's end the process wrote, and only what lies past
// it counts.
//
// Threads: no state of its own; an EarlierFile is read by one thread at a time, and liveRecords
// reads with pread(2) alone, so appends to the same descriptor go on meanwhile. Errors: none is
// thrown; what cannot be read is said in the answers (Contents, EarlierFile::readError).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/DAVIntakeLog.h"

class DAVIntakeLogReader {
public:
    // The container's identity as the header of the log file at `path` keeps it; nothing where the
    // header cannot be read or is of the older format (which keeps the root folder instead).
    static std::optional<std::string> identityInHeader(const std::string& path);
    // Up to `most` good records of the live file open at `fd` from `start` on (a record's end, or the
    // end of the header), each ending at or before `upTo`, in order, as of `start`'s generation. Where
    // the first read fails, they begin at the next record found past the bytes that cannot be read
    // (above); the reading stops at the first record that is not good, or at the next such bytes.
    // `path` is the file's name as the log last knew it, for the test seam of failing reads
    // (foundation::RegularFile::readFailureForTesting) alone: the reads go through `fd`.
    static std::vector<DAVIntakeLog::Record> liveRecords(int fd, const std::string& path, DAVIntakeLog::Position start,
                                                         size_t most, DAVIntakeLog::Position upTo);
};
