#pragma once
// How a store decides what to make of its existing database when the opening fails: a read that
// fails is read again, and only a read that keeps failing is a verdict.
//
// A disk's read can fail once (EIO, then the same bytes read fine) or every time at one place (a
// bad sector, until something is written there). SQLite's Unix layer answers EIO with
// SQLITE_IOERR_CORRUPTFS, which reaches the caller as SQLITE_CORRUPT, and its checks say "unable
// to get the page": taken at its word, one failed read would have a sound file deleted or set
// aside with every row. And a read error SQLite reports as I/O would have a file whose reads
// always fail kept, failing every start for good. So:
//
//   1. The store's whole opening (sqlite::openInOrder with its own checks) is tried as a failed
//      read is (platform/foundation/ReadAgain.h): foundation::kReadTries times, the second at once,
//      the last after a short wait. The first try that opens the file ends it: the file is kept as
//      it is, whatever the failed tries met.
//   2. After the last failed try, with no connection open, the database file and then its
//      write-ahead log ("<path>-wal") are read through, every byte, through the process's SQLite
//      file layer (a test's faulty layer included), a failing stretch read again once. A read that
//      still fails (an I/O error: not a busy file, no memory, no permission) is a read that keeps
//      failing; a file that is not there, or is no regular file (a folder, a pipe: its reads say
//      nothing of the disk, and a pipe's would wait for a writer), reads as whole.
//   3. Reads of the database file keep failing: Unreadable, dealt with as damage by the store (its
//      rows cannot all be read, and keeping it would fail every start). Only the log's keep
//      failing: the log goes aside alone ("<path>-wal.corrupt", ".corrupt.2" ... as
//      FileManager::moveDamagedFileAside names it; its index "<path>-shm" is removed), its commits
//      lost and said before they go (logGoesAside), and the opening is tried once more on the
//      main file: OpenedWithoutLog when it opens. Else the last try's verdict stands: damage in
//      the bytes (every byte read, and the check still fails), a header SQLite refuses, or a
//      failure that says nothing of the file (busy, a full disk, no memory), which keeps it.
//
// What a kill keeps: nothing here writes but the log's move aside and the index's removal, each
// one rename or unlink; a kill between them leaves an index without its log, which SQLite's first
// connection makes anew. Threads: the opening's (one opening of a database at a time in the
// process, as for openInOrder). Errors: the outcome says them.

#include <cstdint>
#include <functional>
#include <string>

namespace sqlite {

// How one try at opening a store's existing database ended, as the store judged it.
enum class TryVerdict {
    Opened,   // fit to use; the connection is open
    Failed,   // a failure that says nothing of the file's content (busy, I/O, memory)
    Damaged,  // the store's check found damage, or SQLite answered damage
    Refused,  // SQLite refuses the file's header (platform/sqlite/FileRefusal.h)
};

// What the tries came to.
enum class OpenDecision {
    Opened,            // a try opened the file: keep it as it is
    OpenedWithoutLog,  // the log's reads kept failing: it went aside, and the main file opened
    Refused,           // every try: a header SQLite refuses, every byte read
    Damaged,           // every try: damage, every byte read
    Unreadable,        // reads of the database file keep failing: deal with it as damage
    Failed,            // every try failed, every byte read (or the log could not go aside): keep the file
};

struct OpeningTries {
    // One whole opening of the existing file with the store's own checks. It leaves its
    // connection closed when it answers anything but Opened: the files are read through between
    // tries, and closing a descriptor of a file a connection holds drops the connection's locks.
    std::function<TryVerdict()> open;
    // Told just before the log goes aside, so that the loss is said before it happens: how many
    // frames the log holds (framesInLog) and which read keeps failing.
    std::function<void(int64_t frames, const std::string& reason)> logGoesAside;
};

struct TriesOutcome {
    OpenDecision decision = OpenDecision::Failed;
    // Unreadable and OpenedWithoutLog: which read keeps failing ("a read of <file> at byte <n> keeps
    // failing: <SQLite's code and text>"); Failed after the log could not go aside: why. Else empty.
    std::string reason;
};

// Tries `tries.open` and decides as above. The database at `path` exists.
TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries);

}  // namespace sqlite
