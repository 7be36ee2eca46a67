#pragma once
// The rows of a database that still read, copied into another: for a file whose reads keep failing
// at one place (a bad sector), so that it costs the rows under the bad bytes and no more.
//
// What it reads: each table's own b-tree, by rowid in order ("SELECT rowid, <columns> ... NOT
// INDEXED WHERE rowid >= ? ORDER BY rowid"), with the rows' overflow pages, and the schema. No
// index is read: the target's are built by its own inserts (or made after the rows, by
// copyReadableDatabase). A read that fails is read again as every read of the process is
// (platform/foundation/ReadAgain.h): at once, then after the wait; the schema's and the probes'
// too. A step that
// keeps failing with SQLite's answer to a read the disk failed (SQLITE_IOERR_*, or SQLITE_CORRUPT,
// as SQLite's Unix layer answers EIO and "unable to get the page" says it) does not end the
// table's copy: the scan steps past the rows it cannot read,
// finding the next rowid at which a row reads again by probing forward (steps that double, then
// halving back to the first rowid that reads), and goes on from there. Rows the probe passes over
// are what could not be read; they are said as the rowids between which nothing was read. A
// probe takes a failing region to be one run of rowids: a readable run of rows lying between two
// unreadable ones, closer to the later than the probe's last step, may be passed over with them.
// A table none of whose rows read (its root page, or its columns in the schema) counts as read
// at no rowid. A table made without rowids is read in its own order, the rows after one that
// keeps failing not read (nothing tells where to read on). Once every table was read, the first
// read of each run that could not be read is read once more after the wait (readsCameBack): a
// device's outage of a moment had the copy lose rows the file still holds.
//
// What it writes: the target's same-named table, each row under its rowid, in the caller's
// transaction when one is open (the caller commits or rolls back). A row the target refuses (a
// constraint) is counted and passed over; any other failed write (a full disk, an I/O error) ends
// the copy, said in `failure`, and what it wrote must then be rolled back by the caller.
// Any other failed read (busy, no memory) ends the copy too, in `failure`: it tells nothing of the
// file.
//
// Threads: the caller's; the two connections are used by no other thread meanwhile. The source
// is only read: open it read-only where it can be.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sqlite {

// Rows that could not be read: none between the rowids `after` and `before` (each nothing where the
// run reaches the table's start or end).
struct UnreadRows {
    std::optional<int64_t> after;
    std::optional<int64_t> before;
};

// What the copy of one table came to.
struct TableCopy {
    std::string table;
    int64_t copied = 0;
    int64_t refused = 0;             // rows the target refused (a constraint)
    std::vector<UnreadRows> unread;  // in rowid order; without rowids, `after` counts the rows read before
    bool readAtAll = true;           // false: not one row, nor its columns, read
    bool byRowid = true;             // false: a table made without rowids, read in its own order
    std::string failure;             // the copy ended on a failure that is no read of a page
};

// Copies the rows of `table` that read from `source` into the same-named table of `target`,
// which has every column of the source's table. `table` names an ordinary table.
TableCopy copyReadableRows(sqlite3* source, sqlite3* target, const std::string& table);

// What the copy of a whole database came to.
struct DatabaseCopy {
    std::vector<TableCopy> tables;
    bool schemaRead = true;  // false: the source's schema could not be read, and nothing was copied
    std::string failure;     // a failure that ended the copy (a write, or a read that is no page's)
    // A read that kept failing through its tries read once the rest was read: the reads of the file
    // come and go, and what was lost may be the moment's rather than the file's.
    bool readsCameBack = false;
    int64_t copied() const;
    // Whether any row, table or schema could not be read.
    bool lostAny() const;
};

// Makes in `target` (an empty database) every table of `source` with its rows that read
// (copyReadableRows), then the source's indexes, triggers and views, built over the copied rows.
// SQLite's own tables (sqlite_%) are not copied. Run it inside a transaction of the target.
DatabaseCopy copyReadableDatabase(sqlite3* source, sqlite3* target);

// Whether the copy is the file's verdict, so that the file may go: it lost nothing, or what it
// could not read still cannot be read once the file was read through (ReadThrough.h, which reads
// again after the wait, once the rest was read) and some read of it or of its log succeeds. A copy
// that lost something while the reads came back, or whose file and log read nowhere (the device,
// gone for a moment), is none: the caller keeps the file and copies it again at a later start. Reads the
// file through descriptors and a connection of its own: call it with no connection of the process
// open on it.
bool isVerdictOnFile(const DatabaseCopy& copy, const std::string& sourcePath);

// What could not be read, for a line: "raw_events: 280 rows copied, none read between rowids 40
// and 61; queue: not read" ... , or "every row copied (n)" when nothing was lost.
std::string describeCopy(const DatabaseCopy& copy);

}  // namespace sqlite
