/*
 * Takes a table's stamp; without an open store it stays the default, whose null store makes it
 * equal to nothing, itself included.
 */
#include "measurement/database/DAVTableStamp.h"

DAVTableStamp DAVTableStamp::of(DAVDatabase& database, std::string_view table) {
    return of(database, table, database.dataVersion(nullptr));
}

DAVTableStamp DAVTableStamp::of(DAVDatabase& database, std::string_view table, std::optional<int64_t> dataVersion) {
    const DAVSqliteStore* store = database.sqliteStore().get();
    if (!store) return {};
    return {store, dataVersion, store->changeCountForTable(table)};
}
