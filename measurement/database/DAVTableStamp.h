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
#include <utility>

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

// A value read from a table, kept with the table's stamp: it holds while the table's stamp
// taken now equals the one kept, and is then answered instead of read again.
template <class T>
class DAVKeptRead {
public:
    // The kept value, or null when none is kept or the table has changed since.
    const T* at(const DAVTableStamp& now) const { return value_ && now == stamp_ ? &*value_ : nullptr; }
    // `stamp`: the table's, taken after the value was read (or written) and before anything
    // else could change the table.
    void keep(T value, const DAVTableStamp& stamp) {
        value_ = std::move(value);
        stamp_ = stamp;
    }

private:
    std::optional<T> value_;
    DAVTableStamp stamp_;
};
