#pragma once
// A write-ahead log whose reads keep failing at one place, read as if it were cut there: its bytes
// before the bad spot are what a power cut would have left of it, and SQLite's recovery takes up
// the commits in them at the next connection. Only the frames past the last commit of those bytes
// are lost; the log itself goes aside for whoever looks ("<log>.corrupt", ".corrupt.2" ... as
// FileManager::moveDamagedFileAside names it).
//
// The steps, for a database no connection of the process has open:
//   1. The readable bytes are copied to "<log>.readable" through SQLite's file layer and synced.
//   2. The loss is said (beforeItGoes: the log's committed frames less those the copy keeps); where
//      the caller refuses (it could not record the loss), the copy and the second name go, and the
//      log stays as it was.
//   3. The log's index ("<database>-shm") is removed: it indexes the whole log, and the next
//      connection makes it anew from the log it finds.
//   4. The log takes its name aside as a second name (a hard link).
//   5. The copy is renamed over the log.
// What a kill keeps: before step 5 the log is where it was, and the next opening finds it as this
// one did and cuts it again (a kill after step 4 leaves the log a second name aside, and the cut
// then gives it another; one after step 3 leaves no index to tell how far the log was copied into
// the file, and the file's pages tell it, platform/sqlite/LogCopied.h); the copy it left is
// removed at that opening (removeUnfinishedCut). After it, the cut log is in place. A failed write
// (a full disk) or sync of the copy, a copy that keeps no commit, or a file system without hard
// links: the copy is removed and the log set aside whole, as a log that cannot be read at all, said
// as such.
//
// A log set aside whole (setLogAside) takes its name aside (FileManager::moveDamagedFileAside) once
// the loss is said (not at all where the caller refuses), and then its index goes; a kill between
// them leaves an index of no log, which SQLite makes anew.
//
// Threads: the opening's, as for openWithTries. Errors: the answers say whether the log went aside.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace sqlite {

// How a log that cannot be read went: cut to its readable commits, or aside whole.
enum class LogGoes { Cut, Whole };

// The frames a log's loss is counted in: its committed frames, and those the file holds already.
struct LogFrames {
    int64_t committed = 0;
    int64_t inFile = 0;
};

// Told before the log moves: how it goes and how many of its committed frames are lost with it
// (those past the commits a cut keeps, or, aside whole, those the file does not hold). False, with
// the error, keeps the log where it is (the caller could not record what its going costs), as a
// log that could not go aside.
using BeforeLogGoes = std::function<bool(LogGoes how, int64_t framesLost, foundation::Error* error)>;

// Removes the copy of a cut a kill interrupted before its rename ("<log>.readable"), of no use
// then: the log is where it was. Before any connection opens the database.
void removeUnfinishedCut(const std::string& databasePath);

// Cuts the log beside the database at `databasePath` at byte `readableBytes` as above, or sets it
// aside whole where nothing of it can be kept. Nothing, with the error, when the log could not go
// aside: it is then where it was, and the copy removed.
[[nodiscard]] std::optional<LogGoes> cutLogAt(const std::string& databasePath, int64_t readableBytes, LogFrames frames,
                                              const BeforeLogGoes& beforeItGoes, foundation::Error* error);

// Sets the log aside whole, `framesLost` said first. False, with the error, when it could not go.
[[nodiscard]] bool setLogAside(const std::string& databasePath, int64_t framesLost, const BeforeLogGoes& beforeItGoes,
                               foundation::Error* error);

}  // namespace sqlite
