#pragma once
// DAVTableStamp: where a table of the measurement database stood at a moment, for a reader
// that keeps what it read in memory. Two equal stamps of one table: no row of it changed in
// between, so what was read then still holds. The stamp names the store, its connection's
// change count for the table (DAVSqliteStore::changeCountForTable: the rows it wrote, and
// every change it cannot count) and "PRAGMA data_version" (other connections' commits); a
// stamp taken without an open store, or whose version could not be read, equals no other.
//
// Threads: the database's (the measurement worker queue).

#include <cstdint>
#include <optional>
#include <string_view>

#include "measurement/database/DAVDatabase.h"

struct DAVTableStamp {
    const DAVSqliteStore* store = nullptr;
    std::optional<int64_t> dataVersion;
    uint64_t changes = 0;

    // `dataVersion` saves a second query when the caller stamps several tables at once.
    static DAVTableStamp of(DAVDatabase& database, std::string_view table);
    static DAVTableStamp of(DAVDatabase& database, std::string_view table, std::optional<int64_t> dataVersion);
    bool operator==(const DAVTableStamp& other) const {
        return store && dataVersion && store == other.store && dataVersion == other.dataVersion &&
               changes == other.changes;
    }
};
