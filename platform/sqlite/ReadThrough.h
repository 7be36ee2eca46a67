#pragma once
// A database's file read through, every byte, to tell a read that keeps failing (a bad sector, a
// device that stays gone) from one that failed for the moment, and where the bad bytes lie.
//
// The file is read through SQLite's own file layer (platform/sqlite/LayerFile.h, a test's faulty
// layer included) in 64 KiB stretches. A stretch that failed is read again only once the rest of
// the file was read and the read-again wait passed (platform/foundation/ReadAgain.h): a device's
// outage of a moment is then over, where a read again at once would still fall inside it. A
// stretch that fails again is read in pieces of a sector (512 bytes) to find the first byte whose
// reads keep failing. A file none of whose reads succeed tells of the device (gone, or failing
// everywhere), not of a bad spot in it.
//
// Only an I/O error counts (not a busy file, no memory, no permission); a short read is the end
// of the file. A file that is not there, is no regular file (a folder, a pipe: its reads say
// nothing of the disk, and a pipe's would wait for a writer), cannot be opened or has no bytes
// reads as whole.
//
// Threads: any, one read-through of a file at a time; it blocks for the wait where a read
// failed. Writes nothing. Call prepareLibrary() first.

#include <cstdint>
#include <optional>
#include <string>

namespace sqlite {

struct ReadThrough {
    // The first byte (a sector's first) whose reads keep failing; nothing when every byte read.
    std::optional<int64_t> failingAt;
    // The answer of the read that failed there.
    int code = 0;
    // Whether any read of the file succeeded, in either pass.
    bool anyRead = false;

    bool keepsFailing() const { return failingAt.has_value(); }
    // "a read of <path> at byte <n> keeps failing: <code> <SQLite's text>"; where none read,
    // "every read of <path> fails: <code> <SQLite's text>".
    std::string describe(const std::string& path) const;
};

// Reads the file at `path` through; `kind` is the layer's open flag of what it is
// (SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL).
ReadThrough readThrough(const std::string& path, int kind);

// Whether a read of the file's first sector succeeds, at once: a device that fails every read
// fails it. False where the file is not there or cannot be opened.
bool firstSectorReads(const std::string& path, int kind);

}  // namespace sqlite
