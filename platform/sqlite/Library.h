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
// other statement and checkpoint answers SQLITE_BUSY at once, as SQLite's default is.
//
// Threads: any; the library's settings are made once, the first call doing it. An OpeningWait
// is used on the connection's thread.

struct sqlite3;

namespace sqlite {

// How long a connection's first read waits for another process's locks.
inline constexpr int kOpeningWaitMilliseconds = 5000;

// Call before opening a connection.
void prepareLibrary();

// While it lives, the connection waits for another process's locks, up to
// kOpeningWaitMilliseconds, before it answers SQLITE_BUSY; then it answers at once again.
class OpeningWait {
public:
    explicit OpeningWait(sqlite3* connection);
    ~OpeningWait();
    OpeningWait(const OpeningWait&) = delete;
    OpeningWait& operator=(const OpeningWait&) = delete;

private:
    sqlite3* const connection_;
};

}  // namespace sqlite
