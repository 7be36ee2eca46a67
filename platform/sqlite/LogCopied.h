#pragma once
// Whether a write-ahead log whose reads keep failing is in its database file already: the facts a
// decision to cut it, or set it aside whole, rests on (platform/sqlite/OpeningVerdicts.h). A log is
// copied into the file by a checkpoint (the opening's check, SQLite's automatic one, a store's
// fold) and stays beside it until the next commit begins it anew: replaying its older frames over
// a file that holds later commits would roll the file back, and mix pages of two commits.
//
// Two sources, the first that can tell:
//   1. The log's index ("<database>-shm"), as the last writer left it: its count of committed
//      frames and of those a checkpoint copied into the file (which it syncs before it counts
//      them). It counts only where both copies of its header agree, it is made, and its salts are
//      those of the log (the log's header, or a frame header that reads where the header does not).
//      It must be read before the process's first connection to the database: that connection
//      empties it (SQLite makes the index anew when no other process holds it).
//   2. Without it, the file's own pages: where the file holds the last committed version of every
//      page the log holds, and each of them reads, it holds every commit of the log; else, where a
//      frame past the commits a cut would keep holds a page as the file holds it, while the kept
//      frames hold another version of that page, the file holds a later commit.
//
// Only reads: the log and the file through SQLite's file layer (platform/sqlite/LayerFile.h, a
// test's faulty layer included: bytes that cannot be read tell nothing), the index through a
// descriptor of its own, so no connection of the process may have the database open.
// Threads: the opening's, as for openWithTries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/sqlite/LogFormat.h"

namespace sqlite {

// The log's index as the last writer left it.
struct LogIndex {
    int64_t committed = 0;  // frames up to its last commit
    int64_t copied = 0;     // of those, the frames in the database file
    int64_t pageSize = 0;
    std::array<unsigned char, 8> salts{};                               // of the log it indexes
    std::array<unsigned char, log_format::kIndexCopiedAt + 4> bytes{};  // its header as read
};

// The index beside the database at `databasePath`; nothing where it is missing, unreadable, not
// made, or its two copies differ (a writer was changing it). Before any connection opens it. Where a
// copy of it was kept (keepLogIndex), that copy.
std::optional<LogIndex> readLogIndex(const std::string& databasePath);

// Keeps the index's header as readLogIndex read it beside the log ("<database>-wal.index", written
// whole), for a step that needs it past the process's connections, which make the index anew
// (LogRest.h): the next opening then reads it as this one did. False where it could not be written.
// forgetKeptLogIndex removes it once the log went, or where no log is left beside it.
bool keepLogIndex(const std::string& databasePath, const LogIndex& index);
void forgetKeptLogIndex(const std::string& databasePath);

struct LogCopied {
    // The log's frames up to its last commit wholly before byte `failingAt`: what a cut there keeps.
    int64_t keptByACut = 0;
    // The index's counts, where it tells (source 1).
    std::optional<int64_t> committed;
    std::optional<int64_t> copied;
    // Where the index tells that a checkpoint copied part of the log: every frame past the copied
    // ones, up to the last commit, reads (platform/sqlite/LogRest.h).
    bool restReads = false;
    // Without the index (source 2): the file's pages hold every commit of the log; or, where they
    // do not tell that, they show a commit past keptByACut.
    bool fileHoldsEveryCommit = false;
    bool fileHoldsLaterCommit = false;

    bool indexTells() const { return committed && copied; }
    // Every committed frame is in the file: the log costs nothing.
    bool fileHoldsAll() const { return indexTells() ? *copied >= *committed : fileHoldsEveryCommit; }
    // A cut would write frames the file holds over it again, older than what it holds.
    bool cutRollsBack() const { return indexTells() ? *copied > keptByACut : fileHoldsLaterCommit; }
    // The bad bytes lie in the frames a checkpoint copied, and the frames after them read: copied
    // into the file, they make it hold every commit.
    bool restFillsTheFile() const { return indexTells() && cutRollsBack() && restReads; }
    // The committed frames the file does not hold, where the index or the file's pages tell.
    std::optional<int64_t> notInFile() const {
        if (!indexTells()) return fileHoldsEveryCommit ? std::optional<int64_t>(0) : std::nullopt;
        return *committed > *copied ? *committed - *copied : 0;
    }
};

// The facts above for the log beside the database at `databasePath`, whose reads keep failing
// from byte `failingAt` (0 where none of its reads succeed); `index` as readLogIndex read it.
LogCopied logCopiedIntoFile(const std::string& databasePath, int64_t failingAt, const std::optional<LogIndex>& index);

}  // namespace sqlite
