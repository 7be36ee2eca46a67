#pragma once
// SQLite as the process's stores use it: settings of the library itself, which SQLite takes
// only before its first connection (later it refuses them and keeps its defaults, which
// work too, only slower).
//
// Each transaction of a connection would otherwise make SQLite allocate about 150 KiB at
// once and free it at the end (the first page-cache lines of the temporary database that
// BEGIN EXCLUSIVE also begins, the 64 KiB buffer of a statement journal), and glibc hands
// memory that large back to the kernel on every free in a worker thread's arena, to fault it
// in again for the next transaction: a third of the CPU time of a stream of small writes.
// So the page cache takes its lines one at a time, and statement journals stay in memory in
// small pieces.
//
// A connection's first read waits a moment for another process that holds the database
// (OpeningWait): a reader that found the log a killed writer left rebuilds the log's index at
// its own first read, and until it is done no other connection can read. Later reads never
// meet that (the connection's hold on the index keeps it sound for every process), and every
// other statement and checkpoint answers SQLITE_BUSY at once, as SQLite's default is. The wait
// is for the opening's first steps together, once, and for the steps of the store's set-up after
// them where the store asks (one WaitAllowance for its whole start): a step that meets the locks
// after the wait ran out answers busy at once. A wait past a fifth of it (a second) is told (`waiting`), once, so
// that the store says why its start stands still.
//
// Threads: any; the library's settings are made once, the first call doing it. An OpeningWait
// is used on the connection's thread.

#include <chrono>
#include <functional>

#include "platform/foundation/ScopedOverride.h"

struct sqlite3;

namespace sqlite {

// How long a connection's first read waits for another process's locks.
inline constexpr int kOpeningWaitMilliseconds = 5000;

// Installed true: the opening's pauses pass at once, the wait counted as if they had been taken,
// so a test's lock held across an opening costs it no wall time (a test waits for progress, never
// for time). Cleared by the registry's resets.
foundation::TestSeam<bool>& openingPausesAtOnceForTesting();

// Call before opening a connection.
void prepareLibrary();

// What a store's start may wait for another process's locks, kOpeningWaitMilliseconds in all,
// shared by the OpeningWaits of its opening's tries and of the steps of its set-up after them, so
// that a lock held across the start is waited on once, and said once.
struct WaitAllowance {
    std::chrono::steady_clock::duration waited{};
    bool told = false;    // `waiting` was told
    bool ranOut = false;  // a step met the locks past the wait
};

// While it lives, the connection waits for another process's locks, up to what is left of
// `allowance` (its own, kOpeningWaitMilliseconds, where none is given), before it answers
// SQLITE_BUSY; then it answers at once again. `waiting`, when given, is told once the allowance's
// wait passed a fifth of kOpeningWaitMilliseconds, once for the allowance.
class OpeningWait {
public:
    explicit OpeningWait(sqlite3* connection, std::function<void()> waiting = {}, WaitAllowance* allowance = nullptr);
    ~OpeningWait();
    OpeningWait(const OpeningWait&) = delete;
    OpeningWait& operator=(const OpeningWait&) = delete;

    // Whether the wait ran out: a step met another process's locks past it.
    bool ranOut() const { return ranOut_; }

private:
    static int onBusy(void* wait, int count);

    sqlite3* const connection_;
    const std::function<void()> waiting_;
    const std::chrono::milliseconds limit_;
    WaitAllowance own_;
    WaitAllowance& allowance_;
    bool ranOut_ = false;
};

}  // namespace sqlite
