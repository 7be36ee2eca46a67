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
// negative or beyond 32 bits) has its bundle index and times put back to 0, the rest kept
// (12057, warning level). Each step failing gives no database. A table step that fails
// for a passing cause (a full disk, an I/O error, busy or locked: DAVIsPassingSqliteFailure)
// keeps the file with every row: 12002 then carries SQLite's error, and a later open, once
// the disk has room, finds the file as it was.
//
// Beside the tables: indexes on raw_events (timestamp, is_realtime) and queue
// (bundle_end_timestamp, is_realtime), and a raw-event row count kept in step by triggers
// (the table raw_events_count), made at every open where missing. The count is read back
// from the file, which anything may have written: at open it must be one row equal to the
// table's rows, and while open a whole number no larger than the span of the rows' rowids;
// otherwise it is recounted from the table (12056, warning level) before it sizes anything.
// The table intake_log_position holds how far the engine got in the intake log
// (DAVIntakeLog.h): made at every open where missing (an older file opens as one that got
// nowhere), written in the same transaction as what the engine took in.
//
// Schema: each table's elementary columns (in order, declared types exactly), its add-on
// columns (added when missing; NULL in old rows) and, for raw_events, timestamp declared
// REAL NOT NULL: a file with the older INTEGER type is rebuilt at open, rows kept. Columns
// the schema does not name are accepted when they may hold NULL, in every table.
//
// reset: deletes the file and opens a new, empty one at the same path. When the file
// cannot be deleted (12055), the reopened file has every table emptied and the app-metadata
// row put back to index 0 and times 0, so no old row survives a reset. When the reopening
// fails, every operation fails with code 2 "Database not open" until the next reset.
//
// Each table family is a class of its own over the connection (DAVAppMetadataTable,
// DAVAudienceFiltersTable, DAVConditionalPropertiesTable, DAVEventAggregatesTable,
// DAVMainEventsTable, DAVPurchasesTable, DAVUserAttributesTable), built on the row
// operations here: reads select "rowid, *"; a make-object
// block answering null skips the row (all rows skipped: code 2 "Failed to initialize data
// types from dictionaries"); upsert refuses a new key when the table holds its limit
// (code 2 "Failed to insert data type. Table is full") and always replaces an existing
// key whole; update needs the key (code 2 "Failed to update record. Item doesn't exist")
// and keeps the columns the row leaves out. A make-row block answering null fails the
// write with code 2.
//
// Threads: none of its own. Every call comes on the measurement worker queue; transactions
// are exclusive and do not nest (a group of them shares one commit: DAVSqliteStore.h).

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

// A queued bundle as read back: the bundle with its failed uploads in retry_count, and its row ID.
struct DAVBundleRowIDPair {
    std::shared_ptr<DAVPBMeasurementBundle> bundle;
    int64_t rowID = 0;
};

class DAVDatabase {
public:
    using Row = foundation::Dictionary;
    // A row → a model object, or null to skip the row.
    template <class T>
    using ObjectBlock = std::function<std::shared_ptr<T>(const Row&)>;
    // A model object → its row, or nothing to fail the write.
    template <class T>
    using RowBlock = std::function<std::optional<Row>(const T&)>;

    // initWithDatabaseName:persistedConfig:
    static std::shared_ptr<DAVDatabase> create(const std::string& databaseName,
                                               std::shared_ptr<DAVPersistedConfig> persistedConfig);

    void reset();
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

    // ---- Intake log position (DAVDatabaseIntakePosition.cpp) ----
    // The log file's generation and the offset past the last record taken in; {0, 0} when
    // none was written (a new or older file). Nothing, with the store's error, when the read
    // fails.
    struct IntakePosition {
        uint64_t generation = 0;
        uint64_t offset = 0;
    };
    [[nodiscard]] std::optional<IntakePosition> intakePosition(foundation::Error* error);
    // Replaces the position; meant for inside the transaction (or group) that stores what the
    // records held, so both stand or go together.
    [[nodiscard]] bool setIntakePosition(IntakePosition position, foundation::Error* error);

    // ---- Opening steps ----
    [[nodiscard]] bool initializeDatabaseResourcesWithContext(const std::string& context, const std::string& databasePath);
    // The first table that fails logs 12047 and writes its error, when given.
    [[nodiscard]] bool ensureAllTables(foundation::Error* error = nullptr);
    [[nodiscard]] bool initializeAppMetadata();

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

    // ---- Raw events and their metadata (DAVDatabaseRawEvents.cpp) ----
    // Metadata is an events-free bundle stored once per fingerprint (dav_64LSBMD5 of its
    // bytes), at most kDAVDatabaseRawEventsMetadataMaxCount rows. A raw event is its
    // message without the name (the name has its own column); rowid order is arrival order.
    // Yes-or-no and single-value queries answer nothing on failure (with the error); the
    // latest time and the next fingerprint answer nothing without an error on an empty table.
    [[nodiscard]] bool insertIfNotExistsRawEventMetadata(const DAVPBMeasurementBundle* metadata,
                                                         foundation::Error* error);
    // The same for the metadata's encoded bytes and their fingerprint (dav_64LSBMD5).
    [[nodiscard]] bool insertIfNotExistsRawEventMetadata(const foundation::Data& bytes, int64_t fingerprint,
                                                         foundation::Error* error);
    std::shared_ptr<DAVPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(int64_t fingerprint,
                                                                                  foundation::Error* error);
    [[nodiscard]] bool deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, foundation::Error* error);
    [[nodiscard]] bool deleteUnusedRawEventsMetadata(foundation::Error* error);
    [[nodiscard]] bool insertRawEvent(const DAVEvent* event, int64_t metadataFingerprint, bool isRealtime,
                                      foundation::Error* error);
    [[nodiscard]] std::optional<bool> isRawEventsTableEmpty(foundation::Error* error);
    [[nodiscard]] std::optional<double> queryLatestRawEventTime(foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRawEventWithMetadataFingerprint(int64_t fingerprint,
                                                                              foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRealtimeRawEventsWithError(foundation::Error* error);
    // At most kDAVDatabaseRawEventsSelectLimit rows of the fingerprint, oldest first, while
    // the filter (row index, row) answers true; rows that make no event are left out (their
    // error stays); nothing when rows were read and none made an event.
    [[nodiscard]] std::optional<std::vector<std::shared_ptr<DAVRawEventData>>> rawEventsWithMetadataFingerprint(
        int64_t fingerprint, foundation::Error* error, const DAVSqliteStore::RecordFilter& filter);
    // The same rows as they are, for a reader that makes what it needs of them in its filter
    // (bundling, DAVStoredRawEvent.h); nothing when the reading failed.
    [[nodiscard]] std::optional<std::vector<Row>> rawEventRowsWithMetadataFingerprint(
        int64_t fingerprint, foundation::Error* error, const DAVSqliteStore::RecordFilter& filter);
    [[nodiscard]] bool deleteRawEventsWithMaxRowID(int64_t rowID, foundation::Error* error);
    // Deletes all but the newest (maxEventsStored - 1) raw events (DAVDatabaseSettings.h);
    // the number deleted. Its cost does not grow with the table: a count kept in step by
    // triggers (raw_events_count) tells how many go, and the oldest go by rowid. A caller
    // that knows that count (as rawEventsCount answers it now) hands it in instead.
    [[nodiscard]] std::optional<int64_t> deleteRawEventsOverAbsoluteLimit(
        foundation::Error* error, std::optional<int64_t> storedCount = std::nullopt);
    // The raw events stored, as the triggers' count tells (recounted when out of range, see
    // above).
    [[nodiscard]] std::optional<int64_t> rawEventsCount(foundation::Error* error);
    // Deletes raw events more than maxAge seconds from now (past or future), then the
    // metadata no event uses when any went; a negative age fails with code 1.
    [[nodiscard]] bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, foundation::Error* error);
    [[nodiscard]] std::optional<int64_t> nextMetadataFingerprintToProcess(foundation::Error* error);
    std::shared_ptr<DAVRawEventData> rawEventDataFromDictionary(const Row* row, foundation::Error* error);

    // ---- Upload queue (DAVDatabaseQueue.cpp) ----
    // A queued bundle is kept gzipped with its end time (seconds), its real-time mark and its
    // failed uploads (retry_count); its rowid is its ID. Row-ID lists are arrays of numbers.
    [[nodiscard]] std::optional<bool> isQueuedBundleTableEmpty(foundation::Error* error);
    // Code 1 for no bytes, no app ID or an end time not above 0; runs the stale pass first
    // (its failure refuses the bundle); 12016 when the end time is beyond maxQueueTime from
    // now (queued all the same); code 2 when gzip fails.
    [[nodiscard]] bool insertBundle(const DAVPBMeasurementBundle* bundle, bool isRealtime, foundation::Error* error);
    // The same for a bundle whose events come encoded (DAVEncodedEvents.h), after any it holds.
    [[nodiscard]] bool insertBundle(const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                    const DAVEncodedEvents& events, bool isRealtime, foundation::Error* error);
    // +1 for the listed bundles whose count is below 2147483647 (12054 when some bundle is
    // there); a NULL count stays NULL.
    [[nodiscard]] bool incrementRetryCounterForBundlesWithIDs(const foundation::Array& rowIDs, foundation::Error* error);
    // The oldest bundles by end time, at most countLimit, while their uncompressed sizes fit
    // sizeLimit (the first always comes; the first that does not fit ends the reading); rows
    // that do not inflate or decode are passed over.
    [[nodiscard]] std::optional<std::vector<DAVBundleRowIDPair>> queryBundlesWithCountLimit(int64_t countLimit,
                                                                                          int64_t sizeLimit,
                                                                                          foundation::Error* error);
    [[nodiscard]] std::optional<std::vector<DAVBundleRowIDPair>> queryBundlesWithRowIDs(const foundation::Array& rowIDs,
                                                                                      foundation::Error* error);
    [[nodiscard]] bool deleteBundlesWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error);
    // NO while the last pass (the persisted stale-data stamp) is within
    // databaseDeleteStaleBundlesInterval of now, either way; else raw events and bundles
    // more than maxQueueTime from now go, the stamp becomes now and the answer is YES.
    // Nothing when a deletion fails (the stamp stays).
    [[nodiscard]] std::optional<bool> maybeDeleteStaleData(foundation::Error* error);
    [[nodiscard]] bool deleteStaleBundlesOlderThanMaxAge(double maxAge, foundation::Error* error);
    [[nodiscard]] std::optional<double> queryLatestBundleTime(foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRealtimeBundlesWithError(foundation::Error* error);

    // The persisted state the database was made with (null when none), for the tables that
    // read the day's midnight offset and the time of the last stale-data pass.
    const std::shared_ptr<DAVPersistedConfig>& persistedConfig() const { return persistedConfig_; }

    // The store, for the table parts and tests (null after a reset whose reopening failed).
    const std::shared_ptr<DAVSqliteStore>& sqliteStore() const { return sqliteStore_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit DAVDatabase(Passkey) {}

private:
    [[nodiscard]] bool writeRow(const std::optional<Row>& row, const char* unknownTypeMessage,
                                const std::string& tableName, foundation::Error* error);
    [[nodiscard]] bool upsertRow(const std::optional<Row>& row, const std::string& tableName,
                                 const std::string& columnName, const foundation::Value& columnValue,
                                 int64_t tableLimit, foundation::Error* error);
    [[nodiscard]] bool updateRow(const std::optional<Row>& row, const std::string& tableName,
                                 const std::string& columnName, const foundation::Value& columnValue,
                                 foundation::Error* error);
    // The indexes and the raw-event row count that keep the scheduler's queries, the
    // absolute limit and the upload read flat (DAVDatabaseFastPaths.cpp); made where
    // missing (an old file, a rebuilt raw_events), the count taken anew then.
    [[nodiscard]] bool ensureFastPaths(foundation::Error* error);
    [[nodiscard]] bool ensureIntakePositionTable(foundation::Error* error);

    std::shared_ptr<DAVSqliteStore> sqliteStore_;
    std::shared_ptr<DAVPersistedConfig> persistedConfig_;
};

// "rowid IN (?,?,...)", one "?" per ID; nothing with code 1 for an empty list ("Received
// empty row IDs to process") or an element that is not a number ("Received invalid type
// for row ID to process").
std::optional<std::string> DAVStatementConditionWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error);
// A queue row (rowid, data, retry_count) as a pair; nothing, with 12049-12052, for an empty
// row, empty data, data that does not inflate or bytes that are no bundle.
std::optional<DAVBundleRowIDPair> DAVBundleRowIDSinglePair(const DAVDatabase::Row& row);

// A user-property value in its own storage class: text, a double or an integer.
foundation::Value DAVObjectFromValue(const DAVValue& value);
// The app-metadata row: rowid "1", the index and both bundle times.
DAVDatabase::Row DAVDictionaryFromAppMetadata(const DAVAppMetadata& appMetadata);

// ---- Template definitions ----

template <class T>
std::optional<std::vector<std::shared_ptr<T>>> DAVDatabase::allDataTypesFromTableWithName(
    const std::string& tableName, int64_t tableLimit, foundation::Error* error, const ObjectBlock<T>& block) {
    auto rows = rowsFromTable("SELECT rowid, * FROM " + tableName + " ORDER BY rowid LIMIT " + std::to_string(tableLimit),
                              {}, error);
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
    auto rows = rowsFromTable("SELECT rowid, * FROM " + tableName + " WHERE " + columnName + " = ?", {columnValue}, error);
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
    if (!dataType || !block) {
        DAVSetError(error, 1, "Received empty data type to update");
        return false;
    }
    return updateRow(block(*dataType), tableName, columnName, columnValue, error);
}
