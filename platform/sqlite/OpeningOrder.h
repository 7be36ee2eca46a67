#pragma once
// How a store opens its database's connection: the one order in which the log a killed
// writer left is counted without touching SQLite's locks, and read under the wait that another
// process's rebuilding of the log's index needs.
//
//   1. Before the connection opens, LogRecoveryCheck reads the log and its index as the last
//      writer left them: later, closing the descriptors it reads through would drop the POSIX
//      locks the connection holds on those files.
//   2. The connection opens (the library prepared first).
//   3. The store's first steps on it, its first read among them, run under OpeningWait: that
//      read rebuilds the log's index, or waits for another process doing so.
//   4. Once they found the file fit to use, the committed frames of the log SQLite did not take
//      up are counted (only the first read's take-up tells them) and told to the store.
//   5. The database goes into write-ahead-log mode (useWriteAheadLog; where it cannot, every
//      commit syncs instead), after the file proved fit: switching writes its header.
//
// A file the opening creates has nothing to check or count (steps 1, 3 and 4 are skipped).
//
// Threads: the connection's owner, one opening of a database at a time in the process (the
// check must come before any connection of the process has it open). Errors: the answer says
// how far the opening got; *connection is set as sqlite3_open_v2 sets it, also on a failure
// (then and when the steps refuse the file, the caller closes it).

#include <cstdint>
#include <functional>
#include <string>

#include "platform/sqlite/Library.h"

struct sqlite3;

namespace sqlite {

struct OpeningSteps {
    // The store's first steps on the open connection, its first read among them: true when the
    // file is fit to use. Empty for a file this opening creates.
    std::function<bool(sqlite3* connection)> firstRead;
    // How many committed frames of the log SQLite dropped: told only when some were.
    std::function<void(int64_t frames)> framesDropped;
    // Told once the first steps waited for another process's locks past a second (OpeningWait),
    // for the store to say why its start stands still.
    std::function<void()> waiting;
    // The start's allowance the first steps' wait takes from, when the store's set-up waits on
    // after them (Library.h); else the wait has its own.
    WaitAllowance* allowance = nullptr;
};

enum class Opening {
    Failed,   // sqlite3_open_v2 failed: its code in *openResult
    Refused,  // the first steps found the file unfit; the connection is open, in its old mode
    Busy,     // another process held the file past the first steps' wait, whatever they answered; as Refused
    Opened,   // the connection is ready, in write-ahead-log mode where the file can be
};

Opening openInOrder(const std::string& path, int flags, sqlite3** connection, const OpeningSteps& steps,
                    int* openResult);

}  // namespace sqlite
