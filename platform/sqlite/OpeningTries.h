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
//      it is, whatever the failed tries met. A try that ends busy ends them too (the file is kept,
//      Failed): another process holds it, which the try waited on already (sqlite::OpeningWait),
//      and no read failed.
//   2. After the last failed try, with no connection open, the database file and then its
//      write-ahead log ("<path>-wal") are read through, every byte (platform/sqlite/ReadThrough.h:
//      a stretch that failed read again after the wait, once the rest was read, and then sector by
//      sector to find where the bad bytes begin). A file none of whose reads succeed, beside one
//      whose reads do, is read through once more: an outage may have ended meanwhile.
//   3. What the facts come to is decided in one place, platform/sqlite/OpeningVerdicts.h, whose
//      table says what each verdict costs: a read error of the moment (the tries again, as the
//      first were), a bad spot in the file (Unreadable, dealt with by the store as damage: its rows
//      cannot all be read, and keeping it would fail every start), a bad spot in the log (cut there,
//      platform/sqlite/LogCut.h), a log the file holds or one that cannot be read (aside whole), a
//      failing device (no read of any of the store's files succeeds: the opening is tried again
//      after each of foundation::kReadTries more waits, and the first that opens ends it; else
//      Failed, which keeps the file), a busy file.
//   4. After the log went, said before it goes (logGoesAside), the opening gets the same tries
//      again (1 to 4; a log that went already and whose reads fail again tells of the device):
//      OpenedWithoutLog when it opens.
//   5. Where the tries after a read-through that read every byte fail too, the last one's verdict
//      stands: damage in the bytes, a header SQLite refuses, or a failure that says nothing of the
//      file (busy, a full disk, no memory), which keeps it.
//
// What a kill keeps: nothing here writes but the log's cut (LogCut.h says what a kill between its
// steps leaves: the log as it was, or cut; the copy an interrupted cut left is removed first).
// Threads: the opening's (one opening of a database at a time in the process, as for openInOrder).
// Errors: the outcome says them.

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sqlite/LogCut.h"

namespace sqlite {

// How one try at opening a store's existing database ended, as the store judged it.
enum class TryVerdict {
    Opened,   // fit to use; the connection is open
    Failed,   // a failure that says nothing of the file's content (I/O, memory, a full disk)
    Busy,     // another process held the file past the opening's wait: ends the tries
    Damaged,  // the store's check found damage, or SQLite answered damage
    Refused,  // SQLite refuses the file's header (platform/sqlite/FileRefusal.h)
};

// What the tries came to.
enum class OpenDecision {
    Opened,            // a try opened the file: keep it as it is
    OpenedWithoutLog,  // the log's reads kept failing: it went aside (cut to its readable commits, or whole), and
                       // it opened
    Refused,           // every try and the one after the read-through: a header SQLite refuses
    Damaged,           // every try and the one after the read-through: damage
    Unreadable,        // reads of the database file keep failing at a place: deal with it as damage
    Failed,            // keep the file: a try ended busy, every try failed though every byte read, no
                       // read of the database file (or of its log) succeeds, or the log could not go aside
};

// How a log whose reads keep failing goes, told before it does.
struct LogAside {
    LogGoes how = LogGoes::Cut;  // cut to its readable commits, or aside whole
    bool fileHoldsIt = false;    // aside whole: the file holds every committed frame of it
    int64_t framesLost = 0;      // its committed frames that go with it
    // Neither the log's index nor the file's pages tell whether the file holds the frames above: they
    // are lost unless it does. Else the file is known not to hold them.
    bool fileMayHoldThem = false;
    std::string reason;  // which read keeps failing, or that none succeeds
};

struct OpeningTries {
    // One whole opening of the existing file with the store's own checks. It leaves its
    // connection closed when it answers anything but Opened: the files are read through between
    // tries, and closing a descriptor of a file a connection holds drops the connection's locks.
    std::function<TryVerdict()> open;
    // Told just before the log goes aside, so that the loss is said before it happens. False, with
    // the error, keeps the log where it is (Failed, as a log that could not go aside).
    std::function<bool(const LogAside&, foundation::Error*)> logGoesAside;
};

struct TriesOutcome {
    OpenDecision decision = OpenDecision::Failed;
    // Unreadable and OpenedWithoutLog: which read keeps failing ("a read of <file> at byte <n> keeps
    // failing: <SQLite's code and text>", the first sector that does); Failed where no read of a
    // file succeeds ("every read of <file> fails: ..."), or after the log could not go aside: why.
    // Else empty.
    std::string reason;
    // The log went aside (cut or whole) before this outcome: true whatever the opening after it came
    // to, so a store whose records may have gone with its commits knows it even where that opening
    // failed.
    bool logWentAside = false;
};

// Tries `tries.open` and decides as above. The database at `path` exists.
TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries);

}  // namespace sqlite
