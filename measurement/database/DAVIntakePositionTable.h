#pragma once
// DAVIntakePositionTable: how far the engine got in its intake log (intake_log_position, made
// at every open: DAVDatabase.h), over the measurement database's connection. The table holds
// one row at most: the log file's generation and the offset past the last record taken in,
// each stored as SQLite's signed 64-bit integer, bit for bit. Errors are DAVDatabase's
// (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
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

    // The position written last; {0, 0} when none was (a new or older file) or the row is not
    // two numbers (written by something else: as if nothing was taken in). Nothing, with the
    // store's error, when the read fails.
    [[nodiscard]] std::optional<Position> position(foundation::Error* error);
    // Replaces the position; meant for inside the transaction (or group) that stores what the
    // records held, so both stand or go together.
    [[nodiscard]] bool setPosition(Position position, foundation::Error* error);

private:
    DAVDatabase& database_;
};
