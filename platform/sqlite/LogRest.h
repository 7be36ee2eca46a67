#pragma once
// The rest of a write-ahead log that a checkpoint copied into its database file only in part, copied
// in by hand where the bad bytes lie in the part copied already.
//
// A checkpoint that a reader held back (SQLite's automatic one, while another connection read an
// older snapshot) copies into the file only the pages whose last version lies in the frames it may
// copy, and counts those frames copied in the log's index; a page written again later keeps its
// older version in the file. So the file alone is then no state the store ever had, and neither is
// the file with the log cut before the copied frames: only the whole log over the file is. Where
// the bad bytes lie in the copied frames, the frames after them still tell every page the file
// lacks: for each page those frames hold, its last committed version. Written into the file, they
// make it the log's last commit, and the log costs nothing.
//
// Steps, for a database no connection of the process has open, with the log's index as the last
// writer left it (platform/sqlite/LogCopied.h, readLogIndex):
//   1. The frames past the copied ones, up to the last commit, are read (each header of the log's
//      salts, each page) through SQLite's file layer.
//   2. Each page's last version among them is written into the file where SQLite would, the file
//      is cut to the last commit's size and synced.
// Then the caller sets the log aside whole (LogCut.h, setLogAside). Until then the log is as it was,
// and the caller keeps the index's header beside it before step 1 (LogCopied.h, keepLogIndex: the
// opening's tries made the index anew, and so does every later connection). So a failed read, write
// (a full disk) or sync, or a kill, leaves the log and what its index said, and the file with some
// pages of the last commit: the next opening finds them as this one did and writes every page again.
// The kept header goes once the log went.
//
// Threads: the opening's, as for openWithTries. Errors: the answers say them.

#include <cstdint>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/sqlite/LogCopied.h"

namespace sqlite {

// Whether every frame of the log beside the database at `databasePath` past those `index` counts
// copied, up to its last commit, reads: what copyRestOfLog needs.
bool restOfLogReads(const std::string& databasePath, const LogIndex& index);

// Steps 1 and 2 above. False, with the error, where a read, write or sync failed.
[[nodiscard]] bool copyRestOfLog(const std::string& databasePath, const LogIndex& index, foundation::Error* error);

}  // namespace sqlite
