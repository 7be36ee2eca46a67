#pragma once
// DAVIntakePositionTable: how far the engine got in its intake log (intake_log_position, made
// at every open: DAVDatabase.h), over the measurement database's connection. The table holds
// one row at most: the log file's generation and the offset past the last record taken in,
// each stored as SQLite's signed 64-bit integer, bit for bit. Errors are DAVDatabase's
// (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// The file may hold anything under the table's name. At every open, before anything reads it,
// ensureTable makes it where missing and leaves it untouched, byte for byte, where it is exactly
// the table kDAVIntakePositionTableCreate makes with nothing attached to it. Anything else (a
// view, other columns, a constraint, a trigger or an index on it), on which a position write
// could fail while the records it goes with commit, is replaced in one transaction by the
// table, with the row it held when that reads as a position (12058, warning level). A read of
// that row that fails for a passing cause (DAVIsPassingSqliteFailure: the disk, a busy file)
// fails the open instead, with the store's error, and leaves the file as it is; one answered as
// damage is read once more first (SQLite answers a read the disk failed once, EIO, as damage).
//
// The position is kept twice, in the table and in its copy (intake_log_position_copy, one row from
// its making on: DAVDatabaseSchema.h), each write replacing both in the same transaction, so that
// a bad sector under one of their pages, which a copy of the file's readable rows leaves empty,
// costs nothing: the other still tells how far the engine got, and no call is taken in twice.
// Where the copy is missing (an older file) or not as made, or the table was rebuilt, ensureTable
// makes it with the table's row, after the table (two transactions: a kill between leaves it to
// the next open).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <optional>

#include "measurement/database/DAVDatabase.h"

class DAVIntakePositionTable {
public:
    struct Position {
        uint64_t generation = 0;
        uint64_t offset = 0;
    };

    explicit DAVIntakePositionTable(DAVDatabase& database) : database_(database) {}

    // At the database's open, on its connection (above). False, with the store's error, when the
    // table could not be made right.
    [[nodiscard]] static bool ensureTable(DAVSqliteStore& store, foundation::Error* error);

    // Where the position was found: in the table; in its copy, the table's row lost; in neither,
    // both rows lost (a copy of the file's readable rows read neither): what was taken in is not
    // known, and {0, 0} is answered.
    enum class Found { InTable, InCopy, Lost };
    // The position written last; {0, 0} when none was (a new or older file) or the row is not
    // two numbers (written by something else: as if nothing was taken in), which
    // `notTwoNumbers` tells apart, for the caller to say what taking it so may cost; `found`
    // (above). Nothing, with the store's error, when the read fails. Says nothing itself.
    [[nodiscard]] std::optional<Position> position(foundation::Error* error, bool* notTwoNumbers = nullptr,
                                                   Found* found = nullptr);
    // Replaces the position, and its copy; meant for inside the transaction (or group) that stores what the
    // records held, so both stand or go together.
    [[nodiscard]] bool setPosition(Position position, foundation::Error* error);

private:
    DAVDatabase& database_;
};
