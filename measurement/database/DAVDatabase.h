#pragma once
// DAVDatabase: the measurement engine's store, one SQLite file ("vazuru-app-measurement.sql"
// in <Application Support>/Vazuru/Measurement) with twelve tables, over DAVSqliteStore.
// It owns the schema (DAVDatabaseSchema.cpp), turns model objects into rows and back,
// and reports failures as errors of kDAVErrorDomain (1 bad argument, 2 data that cannot
// be stored, found, made or parsed, 3 a failed SQLite call, as the store describes it).
//
// Opening (create): an empty name logs 12000; then the store is opened (12001 "Failed to
// open database (Init)" when there is none), every table is ensured (a table that fails
// logs 12047; then 12002, and the file is deleted so that the next open starts empty;
// 12003 when that deletion fails) and the app-metadata row (rowid 1) is made when missing
// (12005 / 12006 / 12004); a row that is there but unreadable (a bundle index that is
// negative or no whole number of 32 bits) has its bundle index and times put back to 0, the rest kept
// (12057, warning level). Each step failing gives no database. A table step that fails
// for a passing cause (a full disk, an I/O error, busy or locked: DAVIsPassingSqliteFailure)
// keeps the file with every row: 12002 then carries SQLite's error, and a later open, once
// the disk has room, finds the file as it was. One that SQLite answers as damage
// (DAVIsDamageSqliteFailure, as it also answers a read the disk failed once: EIO) runs the table
// steps once more before the file goes, and the second run's answer decides.
//
// Beside the tables: indexes on raw_events (timestamp, is_realtime) and queue
// (bundle_end_timestamp, is_realtime), and a raw-event row count kept in step by triggers
// (the table raw_events_count), made at every open where missing. The count is read back
// from the file, which anything may have written: at open it must be one row equal to the
// table's rows, and while open a whole number no larger than the span of the rows' rowids;
// otherwise it is recounted from the table (12056, warning level) before it sizes anything.
// The table intake_log_position holds how far the engine got in its intake log
// (DAVIntakePositionTable.h): made at every open where missing (an older file opens as one
// that got nowhere), rebuilt where it is not exactly the table the engine makes (12058),
// written in the same transaction as what the engine took in, with its copy beside it
// (intake_log_position_copy), which answers where a bad sector took the table's row.
//
// Schema: each table's elementary columns (in order, declared types exactly), its add-on
// columns (added when missing; NULL in old rows) and, for raw_events, timestamp declared
// REAL NOT NULL: a file with the older INTEGER type is rebuilt at open, rows kept. Columns
// the schema does not name are accepted when they may hold NULL, in every table.
//
// reset: deletes the file and opens a new, empty one at the same path. When the file
// cannot be deleted (12055), the reopened file has every table emptied and the app-metadata
// row put back to index 0 and times 0, so no old row survives a reset. When the reopening
// fails (a full disk), every operation fails with code 2 "Database not open" until reopen (or
// the next reset) makes it. It answers whether no old row is left: false when the file stays
// and cannot be emptied. A reset of a database not open since such a reset only makes it
// again: nothing was stored since. reopen: after a reset whose reopening failed, tries to make
// the database again at the same path (the opening steps and their lines, context "Reset");
// whether it is open.
//
// Each table family is a class of its own over the connection (DAVAppMetadataTable,
// DAVAudienceFiltersTable, DAVConditionalPropertiesTable, DAVEventAggregatesTable,
// DAVIntakePositionTable, DAVMainEventsTable, DAVPurchasesTable, DAVUserAttributesTable), built on the row
// operations here: reads select "rowid, *"; a make-object
// block answering null skips the row (all rows skipped: code 2 "Failed to initialize data
// types from dictionaries"); upsert refuses a new key when the table holds its limit
// (code 2 "Failed to insert data type. Table is full") and always replaces an existing
// key whole; update needs the key (code 2 "Failed to update record. Item doesn't exist")
// and keeps the columns the row leaves out. A make-row block answering null fails the
// write with code 2.
//
// Threads: none of its own. The database is bound for good to the serial queue it is made on
// (create's `queue`: the engine's worker queue; a test's main queue), and every call, its
// tables' too, comes on that queue: a call from anywhere else is a programming error
// (dispatch/QueueChecker.h: debug and sanitizer builds abort). Only the destructor runs
// wherever the last holder lets go. Transactions are exclusive and do not nest (a group of
// them shares one commit: DAVSqliteStore.h).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVConditionalUserProperty.h"
#include "measurement/database/DAVDatabaseSchema.h"
#include "measurement/database/DAVEncodedEvents.h"
#include "measurement/foundation/DAVAppMetadata.h"
#include "measurement/foundation/DAVAudienceFilterRows.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVEventAggregates.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVRawEventData.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

inline constexpr int64_t kDAVDatabaseRawEventsMetadataMaxCount = 100000;
inline constexpr int64_t kDAVDatabaseRawEventsSelectLimit = 1000;
inline constexpr int64_t kDAVDatabaseAllEventMaxCount = 1000;
inline constexpr int64_t kDAVDatabasePublicEventMaxCount = 500;
inline constexpr int64_t kDAVDatabaseAllUserAttributeMaxCount = 1000;
inline constexpr int64_t kDAVDatabasePublicUserAttributeMaxCount = 25;
inline constexpr int64_t kDAVDatabaseUserAttributePerOriginMaxCount = 25;
inline constexpr int64_t kDAVDatabaseConditionalUserPropertyMaxCount = 1000;
inline constexpr int64_t kDAVDatabasePurchaseTransactionsMaxCount = 1000;

// The names of the lifetime-value user properties begin with it, the currency code follows.
inline constexpr const char kDAVMeasurementUserAttributeNamePrefixLifetimeValue[] = "_ltv_";

// The one app-metadata row is keyed by its rowid, given as text.
inline constexpr const char kDAVAppMetadataRowID[] = "1";

class DAVDatabase {
public:
    using Row = foundation::Dictionary;
    // A row → a model object, or null to skip the row.
    template <class T>
    using ObjectBlock = std::function<std::shared_ptr<T>(const Row&)>;
    // A model object → its row, or nothing to fail the write.
    template <class T>
    using RowBlock = std::function<std::optional<Row>(const T&)>;

    // Opens the database on `queue`, the serial queue the caller runs on and every later call
    // comes on (null or another queue than the caller's is a programming error). `startAllowance`:
    // the start's wait for other processes' locks (DAVSqliteStore::create), for a caller that opens
    // again after a failure within one start.
    static std::shared_ptr<DAVDatabase> create(const std::string& databaseName,
                                               std::shared_ptr<DAVPersistedConfig> persistedConfig,
                                               std::shared_ptr<dispatch::Queue> queue,
                                               sqlite::WaitAllowance* startAllowance = nullptr);

    // The queue the database is bound to; every entry of the database and its tables asserts it.
    const dispatch::QueueChecker& queueChecker() const { return queue_; }

    [[nodiscard]] bool reset();
    bool reopen();
    // In one transaction: every table emptied and the app-metadata row put back to index 0
    // and times 0, as a new file has them. What reset does to a file it cannot delete.
    [[nodiscard]] bool emptyEveryTable();
    // The store's transaction (DAVSqliteStore.h): a failed commit writes its SQLite error.
    [[nodiscard]] bool performTransaction(const std::function<bool()>& block, foundation::Error* error = nullptr);
    // The store's afterCommit (DAVSqliteStore.h); without a store nothing was written and the
    // hook is dropped.
    void afterCommit(std::function<void()> hook);
    // The store's checkpoint (DAVSqliteStore.h); false without an open store.
    bool checkpoint();
    // The store's data version (DAVSqliteStore.h): a number that moves when another
    // connection commits; read once per transaction.
    [[nodiscard]] std::optional<int64_t> dataVersion(foundation::Error* error);

    // ---- Row operations, for the table classes ----
    // The open store, or null after code 2 "Database not open".
    DAVSqliteStore* openStore(foundation::Error* error) const;
    // The rows the query answers, or nothing with the store's error.
    std::optional<std::vector<Row>> rowsFromTable(const std::string& query, const foundation::Array& values,
                                                  foundation::Error* error);
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> allDataTypesFromTableWithName(const std::string& tableName,
                                                                                 int64_t tableLimit,
                                                                                 foundation::Error* error,
                                                                                 const ObjectBlock<T>& block);
    template <class T>
    std::optional<std::vector<std::shared_ptr<T>>> dataTypesFromTableWithName(const std::string& tableName,
                                                                              const std::string& columnName,
                                                                              const foundation::Value& columnValue,
                                                                              foundation::Error* error,
                                                                              const ObjectBlock<T>& block);
    template <class T>
    [[nodiscard]] bool insertDataType(const T* dataType, const std::string& tableName, foundation::Error* error,
                                      const RowBlock<T>& block);
    template <class T>
    [[nodiscard]] bool upsertDataType(const T* dataType, const std::string& tableName, const std::string& columnName,
                                      const foundation::Value& columnValue, int64_t tableLimit,
                                      foundation::Error* error, const RowBlock<T>& block);
    template <class T>
    [[nodiscard]] bool updateDataType(const T* dataType, const std::string& tableName, const std::string& columnName,
                                      const foundation::Value& columnValue, foundation::Error* error,
                                      const RowBlock<T>& block);

    // The persisted state the database was made with (null when none), for the tables that
    // read the day's midnight offset and the time of the last stale-data pass.
    const std::shared_ptr<DAVPersistedConfig>& persistedConfig() const {
        queue_.assertCurrent();
        return persistedConfig_;
    }

    // The store, for the table parts and tests (null after a reset whose reopening failed).
    const std::shared_ptr<DAVSqliteStore>& sqliteStore() const {
        queue_.assertCurrent();
        return sqliteStore_;
    }

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVDatabase(Passkey, std::shared_ptr<dispatch::Queue> queue) : queue_(std::move(queue)) {}

private:
    // ---- Opening steps ----
    [[nodiscard]] bool initializeDatabaseResourcesWithContext(const std::string& context,
                                                              const std::string& databasePath,
                                                              sqlite::WaitAllowance* startAllowance = nullptr)
        REQUIRES(queue_);
    // The first table that fails logs 12047 and writes its error, when given.
    [[nodiscard]] bool ensureAllTables(foundation::Error* error) REQUIRES(queue_);
    [[nodiscard]] bool initializeAppMetadata() REQUIRES(queue_);

    [[nodiscard]] bool writeRow(const std::optional<Row>& row, const char* unknownTypeMessage,
                                const std::string& tableName, foundation::Error* error) REQUIRES(queue_);
    [[nodiscard]] bool upsertRow(const std::optional<Row>& row, const std::string& tableName,
                                 const std::string& columnName, const foundation::Value& columnValue,
                                 int64_t tableLimit, foundation::Error* error) REQUIRES(queue_);
    [[nodiscard]] bool updateRow(const std::optional<Row>& row, const std::string& tableName,
                                 const std::string& columnName, const foundation::Value& columnValue,
                                 foundation::Error* error) REQUIRES(queue_);
    // The indexes and the raw-event row count that keep the scheduler's queries, the
    // absolute limit and the upload read flat (DAVDatabaseFastPaths.cpp); made where
    // missing (an old file, a rebuilt raw_events), the count taken anew then.
    [[nodiscard]] bool ensureFastPaths(foundation::Error* error) REQUIRES(queue_);

    const dispatch::QueueChecker queue_;
    std::shared_ptr<DAVSqliteStore> sqliteStore_ GUARDED_BY(queue_);
    std::string path_ GUARDED_BY(queue_);  // of the file, for reopen
    std::shared_ptr<DAVPersistedConfig> persistedConfig_ GUARDED_BY(queue_);
};

// A user-property value in its own storage class: text, a double or an integer.
foundation::Value DAVObjectFromValue(const DAVValue& value);
// The app-metadata row: rowid "1", the index and both bundle times.
DAVDatabase::Row DAVDictionaryFromAppMetadata(const DAVAppMetadata& appMetadata);

// ---- Template definitions ----

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> DAVDatabase::allDataTypesFromTableWithName(const std::string& tableName,
                                                                                          int64_t tableLimit,
                                                                                          foundation::Error* error,
                                                                                          const ObjectBlock<T>& block) {
    queue_.assertCurrent();
    auto rows = rowsFromTable(
        "SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit), {}, error);
    if (!rows) return std::nullopt;
    std::vector<std::shared_ptr<T>> objects;
    for (const auto& row : *rows) {
        if (auto object = block(row)) objects.push_back(std::move(object));
    }
    return objects;
}

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> DAVDatabase::dataTypesFromTableWithName(
    const std::string& tableName, const std::string& columnName, const foundation::Value& columnValue,
    foundation::Error* error, const ObjectBlock<T>& block) {
    queue_.assertCurrent();
    auto rows =
        rowsFromTable("SELECT rowid, * FROM " + tableName + " WHERE " + columnName + " = ?", {columnValue}, error);
    if (!rows) return std::nullopt;
    std::vector<std::shared_ptr<T>> objects;
    for (const auto& row : *rows) {
        if (auto object = block(row)) objects.push_back(std::move(object));
    }
    if (!rows->empty() && objects.empty()) {
        DAVSetError(error, 2, "Failed to initialize data types from dictionaries");
        return std::nullopt;
    }
    return objects;
}

template <class T>
bool DAVDatabase::insertDataType(const T* dataType, const std::string& tableName, foundation::Error* error,
                                 const RowBlock<T>& block) {
    queue_.assertCurrent();
    if (!dataType || !block) {
        DAVSetError(error, 1, "Received empty data type to insert");
        return false;
    }
    return writeRow(block(*dataType), "Failed to insert unknown data type", tableName, error);
}

template <class T>
bool DAVDatabase::upsertDataType(const T* dataType, const std::string& tableName, const std::string& columnName,
                                 const foundation::Value& columnValue, int64_t tableLimit, foundation::Error* error,
                                 const RowBlock<T>& block) {
    queue_.assertCurrent();
    if (!dataType || !block) {
        DAVSetError(error, 1, "Received empty data type to upsert");
        return false;
    }
    return upsertRow(block(*dataType), tableName, columnName, columnValue, tableLimit, error);
}

template <class T>
bool DAVDatabase::updateDataType(const T* dataType, const std::string& tableName, const std::string& columnName,
                                 const foundation::Value& columnValue, foundation::Error* error,
                                 const RowBlock<T>& block) {
    queue_.assertCurrent();
    if (!dataType || !block) {
        DAVSetError(error, 1, "Received empty data type to update");
        return false;
    }
    return updateRow(block(*dataType), tableName, columnName, columnValue, error);
}
