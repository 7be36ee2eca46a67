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
// Threads: any; the settings are made once, the first call doing it.

namespace sqlite {

// Call before opening a connection.
void prepareLibrary();

}  // namespace sqlite
