#pragma once
// What SQLite takes up from a write-ahead log that its connections left behind without
// closing (a killed process, a crash, a log damaged or copied in beside the file). At the
// first read after the last connection went, SQLite rebuilds the log's index from its frames
// and stops, without a word, at the first frame that is damaged (a flipped byte, zeroes, a
// cut) or belongs to another log: that frame and every one after it are dropped, and with
// them the rows they held. LogRecoveryCheck counts the committed frames dropped so, for the
// store to log.
//
// Before the connection opens, it reads "<path>-wal" and "<path>-shm" as the last writer left
// them: the frames of the log's current generation up to the last commit mark among them
// (a run of zeroes where frames should be counts as lost frames too; a frame cut short, and
// frames after the last commit mark, never committed), and the count of committed frames the
// index recorded (which also tells of frames cut off the end). A log whose header cannot be
// read counts whole (its size tells how many frames it held): SQLite takes none of it up. A
// log or index that another live process uses answers what it committed, which is never less
// than SQLite then holds: nothing counts as dropped. Only the headers are read (the log's, each
// frame's, the index's), never a page: a log of any size costs no memory, and the frames inside a
// hole of a sparse log are counted without reading them. A side file that is not a regular file
// (a link, a pipe, a device) or cannot be read is not read, never waited for, and counts nothing;
// the process log (foundation::NSLog) says so, and SQLite then refuses it at the first read or
// takes it for an empty log.
//
// After the connection's first read, only the connection answers how many frames SQLite took
// up: a passive checkpoint tells the frames its index holds (and copies them into the
// database, as the next commit past the log's bound would). A log that is no longer the one the
// check read (its header changed, or the connection holds no log beside a file of some pages)
// was copied into the file by another connection, which then began it anew or removed it (one
// that held the database while this one waited, in exclusive locking mode without an index to
// read): its frames are in the file, and none counts as dropped. The log is read then through
// the connection's own descriptor of it. Nothing here touches a file of the
// database then: closing any descriptor of a file drops every POSIX lock the process holds on
// it, SQLite's included, and another process would take the index for unused and rebuild it
// under this one's mapping of it.
//
// Threads: any; one check per opening of a connection, used on the opening thread, made before
// any connection of the process has the database open (each store opens its file once at a
// time; the reads would otherwise close descriptors of files that connection holds). Nothing
// here writes a file but the checkpoint.

#include <array>
#include <cstdint>
#include <string>

struct sqlite3;

namespace sqlite {

// The frames the log beside the database at `databasePath` holds by its size, a frame cut short
// counted: what a log that cannot be read takes away. The page size is the log header's where it
// reads as one, else the database's (its header's, else 4096). 0 without a log. Both are read
// through SQLite's own file layer (platform/sqlite/LayerFile.h), so a connection of the process may
// have the database open meanwhile.
int64_t framesInLog(const std::string& databasePath);

// The frames of the log file at `logPath` up to its last commit, as SQLite's recovery takes them
// up (frames of its generation, in order, before the first that is not; checksums aside): what a
// log cut at its end keeps. 0 for a log whose header does not read as one. Read through a
// descriptor of its own: for a file no connection has open (a log's copy).
int64_t framesUpToLastCommit(const std::string& logPath);

class LogRecoveryCheck {
public:
    // Looks at the log and its index before the database's connection opens.
    explicit LogRecoveryCheck(const std::string& databasePath);

    // The committed frames the log held before the open (0 without a log).
    int64_t framesBeforeForTesting() const { return framesBefore_; }
    // After the first read of `connection`, the connection to the database the check looked
    // at: how many of framesBeforeForTesting() SQLite did not take up (0 when it took them all
    // up, when there was no log, when another connection copied the log into the file, or when
    // the connection cannot answer: another process checkpointing, a read-only file, a failed
    // read). Outside a transaction.
    int64_t droppedFrames(sqlite3* connection) const;

private:
    // Whether the log the connection holds is the one this check read (see above).
    bool logStillHeld(sqlite3* connection) const;

    int64_t framesBefore_ = 0;
    // The log's header as the check read it: a new log of the same name has other salts.
    std::array<unsigned char, 32> logHeader_{};
};

}  // namespace sqlite
