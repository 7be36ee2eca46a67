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
// index recorded (which also tells of frames cut off the end). After the connection's first
// read it reads the index SQLite made: the frames it took up. A log whose header cannot be
// read is taken up as empty, so all of it counts as dropped (its size tells how many frames
// it held). A log or index that another live connection uses answers what that connection
// committed, which is never less: nothing counts as dropped.
//
// Threads: any; one check per opening of a connection, used on the opening thread. Nothing
// here writes a file.

#include <array>
#include <cstdint>
#include <string>

namespace sqlite {

class LogRecoveryCheck {
public:
    // Looks at the log and its index before the database's connection opens.
    explicit LogRecoveryCheck(std::string databasePath);

    // The committed frames the log held before the open (0 without a log).
    int64_t framesBeforeForTesting() const { return framesBefore_; }
    // After the connection's first read: how many of framesBeforeForTesting() SQLite did not take up
    // (0 when it took them all up, or when there was no log).
    int64_t droppedFrames() const;

private:
    const std::string databasePath_;
    int64_t framesBefore_ = 0;
    bool headerReadable_ = false;
    // The log header's two salts, as its bytes: every frame of its generation repeats them.
    std::array<unsigned char, 8> salts_{};
};

}  // namespace sqlite
