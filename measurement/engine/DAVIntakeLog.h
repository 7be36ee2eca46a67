#pragma once
// DAVIntakeLog: the measurement intake's log, in the app container beside the measurement
// database. Every call of the public interface that hands the engine an event or a user
// property appends one record (DAVIntakeRecord.h) before it returns; the engine stores what
// it is handed and records in the same SQLite transaction how far in the log it got
// (DAVDatabase's intake position). A process killed at any point thus leaves behind, in the
// log, every returned call whose result is not in the tables, and the next set-up takes those
// in, in order, before anything new. Appends are not flushed: the kernel keeps what was
// written when the process dies; a power loss may lose the last moments, as the database's
// own log may.
//
// Files: each process appends to a file of its own, "intake-<generation>.log" in
// <Application Support>/Vazuru/Measurement; the generation is a number above every earlier
// file's (the wall clock in nanoseconds, or one more than the highest), and, once the set-up
// has read the position the database holds, above that position's too (moveAbove). The files
// of earlier processes are the engine's to take in (earlierFiles) and to remove once their
// records are in the tables. A file is a header and records, every number little-endian:
//
//   header:  "DAVINTK1" (8 bytes), generation (8), floor (8), the container's root folder
//            (a length of 4 bytes and its bytes), CRC-32 of all the bytes before it (4)
//   record:  payload length (4, at most kMostRecordBytes), CRC-32 of kind and payload (4),
//            kind (1, DAVIntakeRecordKind), payload (the record's bytes)
//
// A record's position is its file's generation and the offset just past it; positions
// order by generation, then offset. The floor is an offset: records that end at or before
// it were dropped on purpose (a reset of the analytics data, a wipe-out, events logged
// while collection was off) and are never taken in; rewriting it rewrites the header with
// one write. The live file is written and read back through the one descriptor the log
// holds: its name removed, or its mode changed, under a running process, the process still
// takes in every record, and once all are taken in appends go on in a new file (a kill
// before then loses those not yet stored).
//
// Reading (parse) trusts nothing: a header that is short, zero-filled, of another format or
// of another container (the root folder differs) yields no record; records are taken up to
// the first that is torn (past the end), too long, of an unknown kind or fails its checksum;
// the rest is dropped, counted as the records it still seems to frame (at least one) and its
// bytes.
//
// Ownership: the log holds the container's lock (foundation::ContainerLock) while it is
// open, so a second process on the same container gets no log (open answers null with the
// lock's error, "container <root> is in use by process <pid>") instead of interleaving its
// records with the owner's; in one process every holder of the lock shares it.
//
// Threads: append, setFloor, rotateIfConsumed, moveAbove, storedForm and recordsAfter from any
// thread (one mutex orders them, and an append is one write(2)); parse is pure.

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/engine/DAVIntakeRecord.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/ContainerLock.h"

class DAVIntakeLog {
public:
    static constexpr uint32_t kMostRecordBytes = 16 * 1024 * 1024;
    static constexpr uint64_t kRecordHeaderBytes = 9;  // length, checksum, kind

    struct Position {
        uint64_t generation = 0;
        uint64_t offset = 0;
        auto operator<=>(const Position&) const = default;
    };
    struct Record {
        DAVIntakeRecordKind kind;
        std::string bytes;
        Position end;
    };
    // What a file's bytes hold.
    struct Contents {
        bool hasHeader = false;
        uint64_t generation = 0;
        uint64_t floor = 0;
        uint64_t headerSize = 0;
        std::vector<Record> records;  // the good ones, in order, past the floor
        uint64_t goodEnd = 0;         // the offset past the last good record
        uint64_t droppedRecords = 0;  // damaged or behind damage
        uint64_t droppedBytes = 0;
    };
    static Contents parse(std::string_view bytes, std::string_view containerRoot);

    // The log of the container whose root folder is `containerRoot`, with a new file of its
    // own; null, with the reason, when the container is another process's or the file
    // cannot be made.
    static std::shared_ptr<DAVIntakeLog> open(const std::string& containerRoot, std::string* error);
    // The process's log, of the app container (foundation::Container), opened at the first
    // call; null when it cannot be, the reason logged once (23200). Any thread.
    static std::shared_ptr<DAVIntakeLog> shared();
    // Test-only: the next shared() opens the log of the container installed then.
    static void resetSharedForTesting();
    ~DAVIntakeLog();
    DAVIntakeLog(const DAVIntakeLog&) = delete;
    DAVIntakeLog& operator=(const DAVIntakeLog&) = delete;

    // Appends one record: its position, or nothing when the write failed (a full disk),
    // after which the file ends as before it.
    [[nodiscard]] std::optional<Position> append(DAVIntakeRecordKind kind, std::string_view bytes) EXCLUDES(mutex_);
    // The files of earlier processes, by generation, as found at open.
    const std::vector<std::string>& earlierFiles() const { return earlierFiles_; }
    // Records of this log's own file at or before `position` are never taken in again.
    void setFloor(Position position) EXCLUDES(mutex_);
    // Once `durable` (the position the database holds) is the end of this log's file and
    // the file holds at least `leastBytes` of records (or its name is gone), appends go on in
    // a new file and the old one goes. Either file alone, as a kill may leave them, reads
    // correctly.
    void rotateIfConsumed(Position durable, uint64_t leastBytes) EXCLUDES(mutex_);
    // The database holds a position of `generation` (the clock was set back, and no later file
    // was left to count from): unless this log's file is numbered above it already, the file
    // is numbered above it, with its records and their offsets, before anything is committed:
    // otherwise a kill would leave records that read as taken in. Its header goes first, then
    // its name: a kill between leaves the old name, a file whose records read above the
    // position. The positions this log answers stay as they were (they order as before);
    // storedForm gives the one to write in the database. False when the file could not be
    // numbered so (no generation is above that one, or the write or the rename failed).
    [[nodiscard]] bool moveAbove(uint64_t generation) EXCLUDES(mutex_);
    // The position, of this log's, as the database keeps it: its file's number on the disk.
    Position storedForm(Position position) const EXCLUDES(mutex_);
    Position end() const EXCLUDES(mutex_);
    // Up to `most` records of this log's own file that end after `after` (all of them when
    // `after` is of an earlier generation) and at or before `upTo`, read back from the file, in
    // order; none when `after` is of a later one or the file cannot be read. They are read
    // through the descriptor the log writes with, never through the file's name.
    std::vector<Record> recordsAfter(Position after, size_t most, Position upTo = {UINT64_MAX, UINT64_MAX}) const
        EXCLUDES(mutex_);
    const std::string& containerRoot() const { return lock_->root(); }
    // Test-only: while set, every append fails as on a full disk; the file stays as it is.
    void failAppendsForTesting(bool fail) EXCLUDES(mutex_);

private:
    struct OpenFile;
    DAVIntakeLog(std::shared_ptr<foundation::ContainerLock> lock, std::string folder);
    // A new file of the generation for the appends to come; on failure the old one stays.
    [[nodiscard]] bool startFile(uint64_t generation, std::string* error) REQUIRES(mutex_);

    const std::shared_ptr<foundation::ContainerLock> lock_;
    const std::string folder_;
    std::vector<std::string> earlierFiles_;
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<const OpenFile> file_ GUARDED_BY(mutex_);
    std::string path_ GUARDED_BY(mutex_);
    uint64_t generation_ GUARDED_BY(mutex_) = 0;      // of the positions answered
    uint64_t fileGeneration_ GUARDED_BY(mutex_) = 0;  // of the file's name and header
    uint64_t floor_ GUARDED_BY(mutex_) = 0;
    uint64_t headerSize_ GUARDED_BY(mutex_) = 0;
    uint64_t end_ GUARDED_BY(mutex_) = 0;
    bool failingAppends_ GUARDED_BY(mutex_) = false;
};

// The generation a log file's name says; nothing for another name.
std::optional<uint64_t> DAVIntakeLogGeneration(std::string_view fileName);
