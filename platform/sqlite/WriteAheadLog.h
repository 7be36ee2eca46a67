#pragma once
// Write-ahead logging for the project's SQLite stores: committed transactions survive a
// killed process without a disk flush per commit.
//
// useWriteAheadLog puts a connection's database in write-ahead-logging mode (the file keeps
// the mode for every later connection, other programs' included) with synchronous=NORMAL:
// a commit appends its pages to "<path>-wal" and returns without waiting for the disk. A
// committed transaction survives the death of the process at any point; a power loss or a
// system crash may lose the last commits before it, never damaging the database. Once a
// commit leaves the log longer than kWriteAheadLogCheckpointPages pages, that commit copies
// the log into the database (a checkpoint, which does sync), and a log that has been copied
// is cut back to kWriteAheadLogSizeLimit bytes when writing starts over at its beginning:
// the log stays bounded however long the connection lives. Closing the last connection
// checkpoints and removes the log.
//
// Threads: the connection's owner calls these, outside a transaction.

#include <cstdint>

struct sqlite3;

namespace sqlite {

inline constexpr int kWriteAheadLogCheckpointPages = 1000;
inline constexpr int64_t kWriteAheadLogSizeLimit = int64_t(4) << 20;

// True once the connection writes through the log with synchronous=NORMAL. False when the
// database cannot use a log (a file system or VFS without shared memory, a read-only file)
// or a pragma fails: the connection then goes on with a full sync per commit, as durable,
// only slower.
[[nodiscard]] bool useWriteAheadLog(sqlite3* connection);

// Copies the whole log into the database, syncs it and truncates the log to zero bytes.
// SQLite's result: SQLITE_OK (also for a connection without a log); SQLITE_BUSY when another
// connection is reading or writing (nothing is lost: a later checkpoint or the bound does
// it); another code when a write or sync failed.
int checkpoint(sqlite3* connection);

}  // namespace sqlite
