/*
 * Opens the measurement database, brings its tables into shape, makes sure that the app metadata
 * row is there, and then carries row reads, writes and transactions to the SQLite store. Creating,
 * resetting and reopening share one path: open the store, ensure the tables, then initialize the
 * metadata. Everything hangs on sqliteStore_, which is null after a failed reset or reopening;
 * openStore turns that state into an error of code 2 for the row operations. The work belongs on
 * the database's queue, which the public entry points assert.
 */
#include "measurement/database/DAVDatabase.h"

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVDatabaseSchema.h"
#include "measurement/database/DAVIntakePositionTable.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/sqlite/DatabaseFiles.h"

namespace {

using foundation::Value;

// These only mark log messages, to tell a first opening from a later one; reopen logs as "Reset"
// too.
constexpr const char kInitContext[] = "Init";
constexpr const char kResetContext[] = "Reset";

}  // namespace

// Gives null for an empty name or a failed opening, so a caller that gets an object has an open
// store with its tables and metadata row in place.
std::shared_ptr<DAVDatabase> DAVDatabase::create(const std::string& databaseName,
                                                 std::shared_ptr<DAVPersistedConfig> persistedConfig,
                                                 std::shared_ptr<dispatch::Queue> queue,
                                                 sqlite::WaitAllowance* startAllowance) {
    auto database = std::make_shared<DAVDatabase>(Passkey(), std::move(queue));
    database->queue_.assertCurrent();
    if (databaseName.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 12000, "Received empty database name in init");
        return nullptr;
    }
    // Kept in the object because reset and reopen open the same path again later.
    database->path_ = DAVFilePathForDatabaseName(databaseName);
    if (!database->initializeDatabaseResourcesWithContext(kInitContext, database->path_, startAllowance)) {
        return nullptr;
    }
    database->persistedConfig_ = std::move(persistedConfig);
    return database;
}

// On false, sqliteStore_ may still point to a store, even a closed one. The caller must therefore
// drop it, as reset and reopen do, or drop the whole database, as create does.
bool DAVDatabase::initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath,
                                                         sqlite::WaitAllowance* startAllowance) {
    auto monitor = DAVMeasurementMonitor();
    sqliteStore_ = DAVSqliteStore::create(databasePath, startAllowance);
    if (!sqliteStore_) {
        monitor->logWithLevel(1, 12001, "Failed to open database (" + context + ")");
        return false;
    }
    // Holds the error of the last run of ensureAllTables, so after a second run it is that run's
    // error that decides between keeping and deleting the file. Damage followed by success lets
    // the opening go on; a full disk at the first run gets no second one.
    foundation::Error tableError;
    // SQLite answers a read the disk failed once (EIO) as damage: only the steps run again tell.
    if (!ensureAllTables(&tableError) && (!DAVIsDamageSqliteFailure(tableError) || !ensureAllTables(&tableError))) {
        // Closed before anything else, since the file may be removed below.
        sqliteStore_->closeDatabase();
        if (DAVIsPassingSqliteFailure(tableError)) {
            // A full disk or a failing read says nothing against the file: its rows stay for
            // an open once the cause has passed.
            monitor->logWithLevel(
                1, 12002, "Failed to create or validate required database tables, file kept. Error (" + context + ")",
                DAVErrorObject(tableError));
            return false;
        }
        monitor->logWithLevel(1, 12002, "Failed to create or validate required database tables (" + context + ")");
        // A file whose tables cannot be made right is given up, so the next open starts empty.
        foundation::Error deleteError;
        if (!sqlite::removeDatabase(databasePath, &deleteError)) {
            monitor->logWithLevel(4, 12003,
                                  "Failed to delete old database file after failed validation. Error (" + context + ")",
                                  DAVErrorObject(deleteError));
        }
        // False even when the file was removed: no new file is made within this call.
        return false;
    }
    if (!initializeAppMetadata()) {
        monitor->logWithLevel(1, 12004, "Failed to initialize App Metadata table (" + context + ")");
        return false;
    }
    return true;
}

// Stops at the first table that fails and hands its error on. It may run twice in one opening, so
// each step has to bear being repeated on tables that are already right.
bool DAVDatabase::ensureAllTables(foundation::Error* error) {
    // Returns false itself, so that a failing step can log, pass on its error and leave in one
    // statement.
    auto failed = [&](const std::string& table, const foundation::Error& tableError) {
        DAVMeasurementMonitor()->logWithLevel(1, 12047, "Failed to ensure table. Table, error", Value(table),
                                              DAVErrorObject(tableError));
        if (error) *error = tableError;
        return false;
    };
    for (const auto& table : DAVDatabaseTables()) {
        foundation::Error tableError;
        if (!sqliteStore_->ensureTableWithName(table.name, table.elementaryColumns, table.addOnColumns,
                                               table.modifiedColumns, &tableError)) {
            return failed(table.name, tableError);
        }
    }
    foundation::Error fastPathError;
    // The fast paths have no table name of their own in the log; their failure is reported under
    // the raw events table.
    if (!ensureFastPaths(&fastPathError)) return failed(kDAVRawEventsTableName, fastPathError);
    if (!DAVIntakePositionTable::ensureTable(*sqliteStore_, &fastPathError)) {
        return failed(kDAVIntakePositionTableName, fastPathError);
    }
    return true;
}

bool DAVDatabase::initializeAppMetadata() {
    // Reading and writing the first row share one transaction, so no other writer can come between
    // the check and the insert.
    return performTransaction([this] {
        DAVAppMetadataTable appMetadata(*this);
        foundation::Error error;
        // Three outcomes follow from no object: error code 2 for an unreadable row, another error
        // for a failed read, and no error for an empty table, which alone reaches the insert
        // below. Code 2 cannot mean "Database not open" here, because performTransaction does not
        // run the block without a store.
        auto existing = appMetadata.queryAppMetadata(&error);
        if (existing) return true;
        DAVAppMetadata first(0, 0, 0);
        // A row that is there but makes no object (a bundle index out of range, read back from
        // a damaged file) would refuse the whole database at every open: its bookkeeping
        // starts over instead, the rest of the row kept. A failed read stays a failure.
        if (error && error.code == 2) {
            DAVMeasurementMonitor()->logWithLevel(4, 12057, "Unreadable app metadata; bundle index and times reset");
            return appMetadata.updateAppMetadata(&first, nullptr);
        }
        if (error) {
            DAVMeasurementMonitor()->logWithLevel(1, 12005, "Failed to query app metadata");
            return false;
        }
        // The fixed row id and the limit of 1 keep the table at a single row.
        if (!upsertDataType<DAVAppMetadata>(&first, kDAVAppMetadataTableName, "rowid", Value(kDAVAppMetadataRowID), 1,
                                            &error, DAVDictionaryFromAppMetadata)) {
            DAVMeasurementMonitor()->logWithLevel(1, 12006, "Unable to update the app metadata. Error",
                                                  DAVErrorObject(error));
            return false;
        }
        return true;
    });
}

// The result is about the old data, not about the database being usable: if the file was deleted
// but a new one could not be opened, it is true, and later row operations fail as not open.
bool DAVDatabase::reset() {
    queue_.assertCurrent();
    if (!sqliteStore_) {
        (void)reopen();
        return true;
    }
    // Remembered because the next steps depend on it: after a successful deletion the new file is
    // empty, otherwise the reopened one must be emptied by hand.
    const bool deleted = sqliteStore_->closeAndDeleteDatabase();
    if (!deleted) DAVMeasurementMonitor()->logWithLevel(4, 12055, "Failed to delete database data");
    if (!initializeDatabaseResourcesWithContext(kResetContext, path_)) {
        sqliteStore_.reset();  // operations fail as "not open" until reopen, the next reset or launch
        return deleted;
    }
    // A file that could not be deleted still holds the old rows: they go, so that nothing
    // collected before the reset is uploaded under the identity that follows it.
    if (deleted || emptyEveryTable()) return true;
    DAVMeasurementMonitor()->logWithLevel(4, 12055, "Failed to delete database data");
    return false;
}

// Does nothing when the store is already open, so it may be called again at any time on the queue.
bool DAVDatabase::reopen() {
    queue_.assertCurrent();
    if (sqliteStore_) return true;
    if (initializeDatabaseResourcesWithContext(kResetContext, path_)) return true;
    // The failed opening can leave a closed store behind, and the other methods take a non-null
    // pointer to mean an open database.
    sqliteStore_.reset();
    return false;
}

// The fallback of reset for a file that would not go away. All tables are emptied in one
// transaction, and the first failure ends it with false.
bool DAVDatabase::emptyEveryTable() {
    queue_.assertCurrent();
    DAVSqliteStore* store = sqliteStore_.get();
    return performTransaction([this, store] {
        for (const auto& table : DAVDatabaseTables()) {
            if (!store->deleteAllRecordsFromTableWithName(table.name, nullptr)) return false;
        }
        // The opening has already run initializeAppMetadata, so the starting row is written again
        // here, in the same transaction as the deletions, instead of being left for the next
        // opening.
        DAVAppMetadata first(0, 0, 0);
        return upsertDataType<DAVAppMetadata>(&first, kDAVAppMetadataTableName, "rowid", Value(kDAVAppMetadataRowID), 1,
                                              nullptr, DAVDictionaryFromAppMetadata);
    });
}

// Without a store the block is not run at all, so callers must not count on anything it sets.
bool DAVDatabase::performTransaction(const std::function<bool()>& block, foundation::Error* error) {
    queue_.assertCurrent();
    if (!sqliteStore_) {
        DAVMeasurementMonitor()->logWithLevel(1, 34007, "Perform transaction failed. Database not open");
        return false;
    }
    return sqliteStore_->performTransaction(block, error);
}

void DAVDatabase::afterCommit(std::function<void()> hook) {
    queue_.assertCurrent();
    // With no store the hook is dropped and not run.
    if (sqliteStore_) sqliteStore_->afterCommit(std::move(hook));
}

bool DAVDatabase::checkpoint() {
    queue_.assertCurrent();
    // False stands for both a database that is not open and a checkpoint that failed.
    return sqliteStore_ && sqliteStore_->checkpoint();
}

std::optional<int64_t> DAVDatabase::dataVersion(foundation::Error* error) {
    queue_.assertCurrent();
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    return store->dataVersion(error);
}

// The way to the store for the row operations. The pointer stays owned by the database and is good
// only until the next reset, so fetch it for each operation and don't keep it.
DAVSqliteStore* DAVDatabase::openStore(foundation::Error* error) const {
    queue_.assertCurrent();
    if (!sqliteStore_) DAVSetError(error, 2, "Database not open");
    return sqliteStore_.get();
}

// Nothing means a failure with the error set; a query that matches no row gives an empty list
// instead. The values go to the question marks in order.
std::optional<std::vector<DAVDatabase::Row>> DAVDatabase::rowsFromTable(const std::string& query,
                                                                        const foundation::Array& values,
                                                                        foundation::Error* error) {
    queue_.assertCurrent();
    DAVSqliteStore* store = openStore(error);
    if (!store) return std::nullopt;
    return store->recordsForQuery(query, values, error);
}

bool DAVDatabase::writeRow(const std::optional<Row>& row, const char* unknownTypeMessage, const std::string& tableName,
                           foundation::Error* error) {
    // No row means that the conversion refused the object; the caller's message tells whether an
    // insert or another write was meant.
    if (!row) {
        DAVSetError(error, 2, unknownTypeMessage);
        return false;
    }
    DAVSqliteStore* store = openStore(error);
    return store && store->upsertRecord(*row, tableName, error);
}

// Refusals come in a fixed order: database not open, failed count, full table, and last a row that
// could not be made, which writeRow reports.
bool DAVDatabase::upsertRow(const std::optional<Row>& row, const std::string& tableName, const std::string& columnName,
                            const Value& columnValue, int64_t tableLimit, foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return false;
    auto keyed = store->rowCountForTableWithName(tableName, columnName, columnValue, error);
    if (!keyed) return false;
    auto all = store->rowCountForTableWithName(tableName, error);
    if (!all) return false;
    // Only a new key can be refused. With a limit of 3, a new key goes in at 2 rows and is refused
    // at 3, while a key already there is still written at 3, since that adds no row.
    if (keyed->longLongValue() == 0 && all->longLongValue() >= tableLimit) {
        DAVSetError(error, 2, "Failed to insert data type. Table is full");
        return false;
    }
    return writeRow(row, "Failed to insert/update unknown data type", tableName, error);
}

// Changes an existing row only and never inserts. A key that matches nothing is an error, unlike
// in upsertRow.
bool DAVDatabase::updateRow(const std::optional<Row>& row, const std::string& tableName, const std::string& columnName,
                            const Value& columnValue, foundation::Error* error) {
    DAVSqliteStore* store = openStore(error);
    if (!store) return false;
    auto missing = [error] {
        DAVSetError(error, 2, "Failed to update record. Item doesn't exist");
        return false;
    };
    if (!row) {
        // A missing key still tells first.
        auto keyed = store->rowCountForTableWithName(tableName, columnName, columnValue, error);
        if (!keyed) return false;
        if (keyed->longLongValue() == 0) return missing();
        DAVSetError(error, 2, "Failed to update unknown data type");
        return false;
    }
    // The update itself tells whether the key is there: no count before it.
    int64_t updated = 0;
    // A failed statement keeps the store's own error; a statement that ran but changed no row gets
    // "Item doesn't exist" on the next line.
    if (!store->updateRecord(*row, tableName, columnName, columnValue, error, &updated)) return false;
    return updated > 0 || missing();
}

// Keeps the kind of the value: a double of 3.0 is passed on as a double, not as the integer 3.
// Whatever is neither string nor double is taken as an integer, so a new kind of value needs its
// own case before the last line.
Value DAVObjectFromValue(const DAVValue& value) {
    if (value.isString()) return Value(value.stringValue().value_or(""));
    if (value.isDouble()) return Value(value.doubleValue());
    return Value(value.int64Value());
}
