#pragma once
// The one place that decides what an opening of a store's existing database comes to once its
// tries failed (platform/sqlite/OpeningTries.h gathers the facts and carries the verdict out). Each
// verdict is a row below with what it costs; a new rule is a new row, and the other files of the
// opening answer questions of fact only: what reads (ReadThrough.h), which frames a cut keeps and
// how far the log was copied into the file (LogCopied.h).
//
//   Verdict          When                                       What becomes of it, and its cost
//   ---------------  -----------------------------------------  -------------------------------------------
//   BusyFile         a try met another process's lock past the   kept (Failed); nothing lost, the store
//                    opening's wait                              waits or fails until the file is free
//   ReadErrorOnce    every byte of the file and its log read     the tries again, as the first were (what
//                    through                                     failed them may have passed); nothing lost.
//                                                                Where they fail too, the last one's answer
//                                                                stands: damage (Damaged: the store's rows
//                                                                go, or the file goes aside), a header SQLite
//                                                                refuses (Refused: aside), or a failure that
//                                                                says nothing of the file (Failed: kept)
//   BadSpotInFile    reads of the database file keep failing at  Unreadable: the store keeps what still
//                    a place, and reads of it or of its log      reads; the rows under the bad bytes are lost
//                    succeed
//   BadSpotInLog     reads of the log keep failing at a place,   cut there (LogCut.h), then the tries again;
//                    and the file holds nothing past the         the committed frames past the commits
//                    commits a cut keeps                         before the bad bytes are lost
//   LogTheFileHolds  the log's index says every committed frame  aside whole, then the tries again; nothing
//                    is in the file, or without the index the    lost
//                    file holds the last committed version of
//                    every page of the log
//   LogRestIntoFile  the log's index says a checkpoint copied   the last version of each page in the frames
//                    its frames up past the bad bytes, and the  past the copied ones written into the file
//                    frames after the copied ones read          (LogRest.h), then the log aside whole and the
//                                                               tries again; nothing lost
//   UnreadableLog    no read of the log succeeds while the      aside whole, then the tries again; the
//                    file's do, or a cut would replay frames     committed frames the file does not hold
//                    older than what the file holds              are lost; where neither the index nor the
//                                                                file's pages tell, all of them, said lost
//                                                                unless the file holds them (LogAside)
//   FailingDevice    no read of any of the store's files         the tries after each of a few waits; else
//                    succeeds (or of a log cut or set aside      kept (Failed); nothing lost, the store
//                    already: its bytes were written anew)       fails until the device is back
//
// Threads: any. Errors: none; a pure function of the facts.

#include <optional>

#include "platform/sqlite/LogCopied.h"
#include "platform/sqlite/ReadThrough.h"

namespace sqlite {

enum class Verdict {
    BusyFile,
    ReadErrorOnce,
    BadSpotInFile,
    BadSpotInLog,
    LogTheFileHolds,
    LogRestIntoFile,
    UnreadableLog,
    FailingDevice,
};

// What the opening found once every try failed.
struct OpeningFacts {
    bool busy = false;  // a try ended busy; nothing else was read
    ReadThrough database;
    ReadThrough log;
    // A read of the database file after the log's read-through succeeded (asked where no read of
    // the log did: a device fails every file's reads, not one file's).
    bool databaseReadsAfterLog = false;
    // The log beside the file is one this opening cut or set aside: its bytes were written anew.
    bool logWentAlready = false;
    // Where the log's reads keep failing and some read succeeded.
    std::optional<LogCopied> copied;
};

Verdict judge(const OpeningFacts& facts);

}  // namespace sqlite
