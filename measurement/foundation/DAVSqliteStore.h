#pragma once
// DAVSqliteStore: one SQLite database file with a cache of prepared statements, record
// statements built from dictionaries, queries read into dictionaries, exclusive
// transactions and the table schema operations (DAVSqliteStoreSchema.cpp). It knows no
// table of its own; the measurement database is its caller.
//
// Opening (create): the folder is made when the file is missing; the connection opens
// read-write, create, full-mutex (0x10006); the file is excluded from backup (a failure
// logs 34017 and opening goes on); "PRAGMA integrity_check" must answer "ok" (only the
// first row is read). A damaged file (SQLITE_CORRUPT or SQLITE_NOTADB while opening or
// checking, or a first integrity row other than "ok"; one that tells of a page the check could
// not read for a cause other than damage tells nothing of the file, and counts as a step that
// failed for that cause) is logged at error level with its path and SQLite's answer (34025),
// then deleted with its journals and opened anew once: its rows are lost (34001 when it
// cannot be deleted, 34002 when the new file does not open either; no store). Any other
// failure (busy or locked by another connection past the opening's wait,
// platform/sqlite/Library.h; cannot open, I/O error, out of memory) gives no store and keeps
// the file: 34023. A file whose header SQLite refuses (a schema format, a read
// version or a write version newer than it knows, so that every statement fails or it opens the
// file read-only: platform/sqlite/FileRefusal.h), whose rows may well be whole, is no damage: it
// is moved aside with
// its log and journal once its connection is closed (sqlite::moveDatabaseAside), logged (34031,
// error level, with where it went and SQLite's refusal) and a new file made; when it cannot be
// moved: 34032 and no store, the files untouched. A file the process may not write (its
// permissions, a read-only file system) opens read-only as it is: reads work, and every write
// fails with SQLite's code 8.
// What a failing read costs. A file that is there is judged only once every try at opening it
// failed (sqlite::openWithTries, platform/sqlite/OpeningTries.h: the opening with its check up to
// three times, the last after a short wait): a disk's read that fails once (SQLite answers EIO as
// damage, SQLITE_CORRUPT, and its check as a page it could not get) costs a try and nothing else,
// and the first try that opens keeps the file as it is. After the last failed try the file and
// its log are read through. Reads of the database file that keep failing (a bad sector; kept, it
// would fail every start for good) cost the rows under the bad bytes: the file goes aside with its
// log ("<path>.unreadable"), a new file is made at the path, the old one's tables are made in it
// with every row of theirs that reads (platform/sqlite/ReadableRows.h: each table scanned by
// rowid, past the rows it cannot read; indexes, triggers and views made anew over the rows, no
// index read), in one transaction folded into the file and synced; 34025 then says the read that
// keeps failing ("a read of <path> at byte <n> keeps failing: <code> <text>") and what could not
// be read (error level; warning when every row was copied), and the old file is removed. A start
// that finds "<path>.unreadable" (a kill cut the copy short) takes what lies at the path for part
// of the copy, removes it and copies again (34034, warning). A step that fails (the old file
// cannot move or go, the new one cannot be made or written: a full disk) gives no store and
// leaves what a kill there leaves, for the next start (34035, or 34002). Reads of the log alone that keep failing
// cost only the commits the file does not hold (platform/sqlite/OpeningVerdicts.h): the log is cut
// before the bad bytes, or goes aside whole where none of its reads succeed or a cut would replay
// older frames over commits the file holds ("<path>-wal.corrupt", ".corrupt.2" ...); 34028 says
// which, with the frames lost (none where a checkpoint had copied the log into the file, or copied
// it in part before the bad bytes, the frames after them then written into the file; said lost
// unless the file holds them where neither the log's index nor the file's pages tell), before
// it goes, and the store opens. A file none of whose reads succeed beside a log whose reads do is
// dealt with as a bad spot too; only where no read of either succeeds is the device taken for
// failing, and the files kept (34023). Otherwise the tries are made again, and the last one's
// answer stands (damage, a refused header, or a failure that keeps the file: 34023). A file that fails costs its start
// the tries' wait; a new file is opened once.
// A file of no bytes beside a log or journal that holds some (which SQLite would drop with
// every row they hold, opening the file as a new database) is moved aside with them
// (FileManager::moveDamagedFileAside), logged (34026, error level, with where it went) and a
// new file made; when it cannot be moved: 34027 and no store, the files untouched. A log left
// by a connection that did not close whose committed frames SQLite could not all take up
// (damaged, zeroed or cut off: platform/sqlite/LogRecovery.h) logs 34028 at warning level
// with the path and the number of frames lost.
// A database that opened writes through a write-ahead log with synchronous=NORMAL
// (platform/sqlite/WriteAheadLog.h): every committed transaction survives a killed
// process, no commit waits for the disk, and the log stays bounded; where no log can be
// kept (a file system without shared memory), every commit syncs instead. Deleting the
// file deletes its log and journal with it (platform/sqlite/DatabaseFiles.h).
//
// Values: records and parameter values hold strings (bound as text, copied), numbers (a
// real as REAL, integers and booleans as INTEGER), data (a blob, not copied: the values
// must outlive the statement's run, which every operation here ensures) and null. Rows
// read back hold, by storage class, an integer, a real, a string, data or null; a column
// without text or bytes (a zero-length blob, text that is not UTF-8) is left out of its
// row with 34004.
//
// Failures answer false or nothing and, where an error out-parameter is given, an error
// of kDAVErrorDomain: 1 a bad argument, 2 a state that forbids the operation (the store
// is closed; the schema states), 3 a failed SQLite call, described as
//   Database operation "<operation>" failed with sqlite code <code> and error message "<text>"
// with the monitor context "<operation>,<code>,<A|NA>,<free-space magnitude>" (A: the
// file is writable; the magnitude is floor(log10(free MiB)), -1 below 1 MiB, empty when
// the file system cannot be read). Argument checks run in the order of each operation and
// log nothing. Monitor codes 34000-34036 (DAVMonitor.h: block 34).
//
// Statement cache: statements are kept by their exact text when it holds a "?" (which then
// needs parameter values, on every use) or no "WHERE" in any letter case; any other text
// is prepared for one use. The record, delete and transaction statements are kept the same
// way, so a steady stream of writes prepares nothing. Every text must be one statement: anything after it, spaces
// too, is refused (code 1 "Query contained more than one SQL statement.").
//
// Transactions (performTransaction): "BEGIN EXCLUSIVE TRANSACTION", the block, then
// "END TRANSACTION" when it answers true; "ROLLBACK" when it answers false (34010), when
// it throws (the exception goes on to the caller) or when END fails (34012). They do not
// nest: one begun inside another's block fails to begin (34008). With the write-ahead log a
// failed write (a full disk) shows at END: the error, when given, then receives code 3
// ("end transaction") with SQLite's code, as a failed statement's does; a BEGIN that fails
// (another connection writing: busy) writes code 3 ("begin transaction") the same way. It is
// left as it is on any other failure (the block's own steps write theirs).
//
// Groups (beginGroup ... commitGroup): many transactions under one commit, so that a run of
// small ones costs one write of the log instead of one each. Within a group,
// performTransaction keeps its contract for its caller: the block's writes stand or go as
// one, a block that answers false, throws or fails to end rolls back alone (the same codes
// as above), and one begun inside another's block fails to begin (34008); but it runs as a
// savepoint ("SAVEPOINT"; "RELEASE", or "ROLLBACK TO" and "RELEASE"), and what it wrote is
// kept for good only once commitGroup's END succeeds. A failed END logs 34012, and 34030 with
// the number of the group's transactions it takes with it (level 0, no loss claimed: the
// group's caller knows what they held and whether it can write them again, so it counts what
// is lost), and rolls the whole group back (34011 when that fails too), with the error as a
// failed END of a single transaction has it; a transaction SQLite rolled back on its own (a
// full disk, an I/O error) ends the group too: no later transaction of the group begins
// (34008) and its END fails. afterCommit(hook) runs the hook once what was committed so far is kept for good:
// at once outside a group, after the group's END inside one; a group that fails, or a
// store closed before its END, drops the hooks. beginGroup answers false, beginning
// nothing, on a closed store, inside a transaction or group, or when BEGIN fails (34008).
// rollbackGroup ends the group keeping nothing of it (its hooks dropped; 34011 when the
// ROLLBACK fails): for a caller that finds, before the END, that the group must not stand.
//
// Commit observer (setCommitObserver): called on the committing thread each time SQLite is
// about to commit a transaction of this store (a group's END once), beside the store's own
// commit hook, which counts commits for the data version; a test tool reports commits through
// it without replacing that hook. Set it on the store's queue.
//
// Threads: none of its own. Every operation runs on the caller's thread; one store is
// used from one serial queue at a time (the measurement worker queue). Some operations
// hold the connection's mutex over their run of SQLite calls (never while a filter or
// other caller code runs), so another thread using sqliteHandle() waits for them. A statement taken
// from statementForQuery must be handed back (cleanUpStatement) before the same text is
// asked for again; a filter must not run the query it filters.
//
// Closed: after closeDatabase (release, closeAndDeleteDatabase, a failed open) every
// operation fails at its "Database not open" check and nothing reopens the store.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/sqlite/Library.h"

struct sqlite3;
struct sqlite3_stmt;

// A column pair: {column name, SQL declaration}, or {"PRIMARY KEY", "(a, b)"} for a
// table constraint that names no column.
using DAVColumnPair = std::pair<std::string, std::string>;
using DAVColumnInfo = std::vector<DAVColumnPair>;

class DAVSqliteStore {
public:
    using Record = foundation::Dictionary;
    using RecordFilter = std::function<bool(int32_t rowIndex, const foundation::Dictionary& row)>;

    // initWithDatabasePath: nothing for an empty path (34000) or a file that does not open.
    // `startAllowance`, when given, is the start's wait for other processes' locks (endStartWait),
    // shared with another store the same start opens after this one fails; it outlives the wait.
    static std::shared_ptr<DAVSqliteStore> create(const std::string& databasePath,
                                                  sqlite::WaitAllowance* startAllowance = nullptr);
    // Closes the database.
    ~DAVSqliteStore();
    DAVSqliteStore(const DAVSqliteStore&) = delete;
    DAVSqliteStore& operator=(const DAVSqliteStore&) = delete;

    sqlite3* sqliteHandle() const { return sqliteHandle_; }
    const std::string& databasePath() const { return databasePath_; }
    // A store that opened waits for another process's locks, as its opening did and from the same
    // allowance (platform/sqlite/Library.h: 5 s in all, 34033 once past a second), until its
    // owner's set-up is done and calls this: from then on a statement that meets them answers busy
    // at once (SQLite's 5, 34008 for a transaction that cannot begin). The store's thread.
    void endStartWait();
    // Closes and removes the file with its journals ("-wal", "-shm", "-journal"), so none
    // applies to a new file at the path; true also when there was no file (34019 when
    // removal fails).
    [[nodiscard]] bool closeAndDeleteDatabase();
    // A number that moves whenever rows of the table may have changed through this store:
    // the rows its connection inserts, updates and deletes (SQLite's update hook), and every
    // change no row count sees (a rolled-back transaction, a table emptied at once, a
    // statement run through executeSQL that may write). Another store, the same file's
    // reopened one included, never answers a number this one answered. Commits of other
    // connections do not move it: "PRAGMA data_version" tells of those. Any thread.
    uint64_t changeCountForTable(std::string_view tableName) const;
    // "PRAGMA data_version": a number that moves when another connection commits (this
    // store's own commits leave it). Within a transaction, which holds the write lock so that
    // no other connection commits meanwhile, it is read once and then answered from memory
    // until the transaction ends, however it ends. Nothing, with the error, when the store is
    // closed or the read fails.
    [[nodiscard]] std::optional<int64_t> dataVersion(foundation::Error* error);
    // Copies the write-ahead log into the database and empties it, outside a transaction: for
    // a moment when the process may be suspended or end. False when the store is closed or
    // SQLite could not (busy, a failed write); the log is then copied by a later checkpoint.
    bool checkpoint();

    // ---- Schema (DAVSqliteStoreSchema.cpp) ----
    // Creates the table when missing ("CREATE TABLE IF NOT EXISTS t ( a TEXT NOT NULL, PRIMARY
    // KEY (a, b));"), adds missing add-on columns ("ALTER TABLE t ADD COLUMN c TYPE", no
    // transaction around them) and validates the columns: required ones must exist (2 "Table
    // is missing required columns"), unlisted ones must allow NULL (2 "Table contains unknown
    // non-optional columns").
    [[nodiscard]] bool ensureTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                           const DAVColumnInfo& addOnColumnInfo, foundation::Error* error);
    // Rebuilds the table in one transaction (rename to "<table>_old", create, copy the rows
    // by column name, drop the old one) when the declared types of the listed columns differ
    // from the lists: the first word of an elementary declaration, a whole add-on one,
    // letter case included. Columns the lists do not name are not compared.
    [[nodiscard]] bool ensureSchemaOfTableWithName(const std::string& tableName,
                                                   const DAVColumnInfo& elementaryColumnInfo,
                                                   const DAVColumnInfo& addOnColumnInfo, foundation::Error* error);
    // That rebuild, whatever the table's columns are.
    [[nodiscard]] bool rebuildTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                            const DAVColumnInfo& addOnColumnInfo, foundation::Error* error);
    // Whether the table of the main database keeps rowids (false for one made WITHOUT
    // ROWID; true for a missing one); nothing, with the error, when the read fails.
    [[nodiscard]] std::optional<bool> tableHasRowID(const std::string& tableName, foundation::Error* error);
    // ensureTableWithName; then a table without a rowid (WITHOUT ROWID), which every read
    // selecting "rowid" fails on, is rebuilt as below with its rows (34029, warning level,
    // with the table's name); else, with a non-empty modify info (column → new declaration),
    // ensureSchemaOfTableWithName on the lists corrected by it (DAVCorrectedColumnInfo).
    [[nodiscard]] bool ensureTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                           const DAVColumnInfo& addOnColumnInfo,
                                           const std::map<std::string, std::string>& modifyColumnInfo,
                                           foundation::Error* error);
    // addOnColumns: column name → its ALTER statement (a non-string one fails validation).
    [[nodiscard]] bool ensureTableWithName(const std::string& tableName, const std::string& createSQL,
                                           const std::vector<std::string>& requiredColumnNames,
                                           const std::optional<foundation::Dictionary>& addOnColumns,
                                           foundation::Error* error);
    [[nodiscard]] bool dropTableWithName(const std::string& tableName, foundation::Error* error);
    [[nodiscard]] bool renameTable(const std::string& oldName, const std::string& newName, foundation::Error* error);
    // "INSERT INTO <destination> (<columns>) SELECT <columns> FROM <source>" over the
    // destination's columns that the source has.
    [[nodiscard]] bool copyContentsFromTable(const std::string& source, const std::string& destination,
                                             foundation::Error* error);
    // Nothing when the arguments are bad or the table has no columns (missing); true when
    // every column is required or an add-on (then the pragma is not read).
    [[nodiscard]] std::optional<bool> validateTableWithName(const std::string& tableName,
                                                            const std::vector<std::string>& requiredColumnNames,
                                                            const std::optional<foundation::Dictionary>& addOnColumns,
                                                            foundation::Error* error);

    // ---- Introspection ----
    // Nothing, with code 3 ("table exists"), when the search fails: a read that fails is no
    // missing table.
    [[nodiscard]] std::optional<bool> tableExists(const std::string& tableName, foundation::Error* error);
    // Nothing on failure; an integer number otherwise.
    [[nodiscard]] std::optional<foundation::Value> rowCountForTableWithName(const std::string& tableName,
                                                                            foundation::Error* error);
    // Counts the rows whose column equals the value when both are given.
    [[nodiscard]] std::optional<foundation::Value> rowCountForTableWithName(
        const std::string& tableName, const std::string& columnName,
        const std::optional<foundation::Value>& columnValue, foundation::Error* error);
    // Names in column order; empty for a missing table; nothing, with the error, when the
    // read fails (as for columnInfoForTableWithName).
    [[nodiscard]] std::optional<std::vector<std::string>> columnsForTableWithName(const std::string& tableName,
                                                                                  foundation::Error* error);
    // Name → declared type ("INTEGER" for "INTEGER NOT NULL"); columns without a type left out.
    [[nodiscard]] std::optional<std::map<std::string, std::string>> columnInfoForTableWithName(
        const std::string& tableName, foundation::Error* error);

    // ---- Records ----
    // "INSERT OR REPLACE INTO t (a, b) VALUES (?, ?);" in the record's key order. A value of
    // another kind (a date, an array...) logs 34020 and fails without an error object.
    [[nodiscard]] bool upsertRecord(const Record& record, const std::string& tableName, foundation::Error* error);
    // "UPDATE t SET a=?,b=? WHERE key=?"; a value of another kind logs 34021 and fails with
    // code 1 "Failed to bind parameter of unexpected type to update statement". `rowsMatched`,
    // when given, receives the number of rows the statement updated (0: no row has the key).
    [[nodiscard]] bool updateRecord(const Record& record, const std::string& tableName, const std::string& columnName,
                                    const std::optional<foundation::Value>& columnValue, foundation::Error* error,
                                    int64_t* rowsMatched = nullptr);
    [[nodiscard]] bool updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                       const std::optional<foundation::Value>& columnValue,
                                                       foundation::Error* error);
    // "UPDATE t SET c = c + <amount> WHERE <condition>" on an INTEGER column (any case).
    [[nodiscard]] bool increaseColumn(const std::string& columnName, int64_t amount, const std::string& tableName,
                                      const std::string& condition, const foundation::Array& parameterValues,
                                      foundation::Error* error);
    [[nodiscard]] bool deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<foundation::Value>& columnValue,
                                                     foundation::Error* error);
    // The number of rows deleted (0 when none matched).
    [[nodiscard]] std::optional<int32_t> deleteRecordsFromTableWithName(const std::string& tableName,
                                                                        const std::string& condition,
                                                                        const foundation::Array& parameterValues,
                                                                        foundation::Error* error);
    [[nodiscard]] bool deleteAllRecordsFromTableWithName(const std::string& tableName, foundation::Error* error);

    // ---- Queries ----
    // A query beginning with "select" (any case, at its first character). A filter answering
    // false stops the reading without keeping that row (34005 when no row was kept); a query
    // that matches nothing answers an empty list. A step that fails, on the first row or any
    // later one, logs 34024 and answers nothing with code 3 ("query records"): the rows read
    // before it are not all the rows.
    [[nodiscard]] std::optional<std::vector<foundation::Dictionary>> recordsForQuery(
        const std::string& query, const foundation::Array& parameterValues, foundation::Error* error);
    [[nodiscard]] std::optional<std::vector<foundation::Dictionary>> recordsForQuery(
        const std::string& query, const foundation::Array& parameterValues, foundation::Error* error,
        const RecordFilter& filter);
    // Column 0 of the first row: a number; nothing without an error for NULL; code 1 "Found
    // result that was not numeric" for another kind; code 3 when there is no row.
    [[nodiscard]] std::optional<foundation::Value> numberForQuery(const std::string& query,
                                                                  const foundation::Array& parameterValues,
                                                                  foundation::Error* error);

    // ---- Transactions ----
    // A null block logs 34006; a closed store 34007.
    [[nodiscard]] bool performTransaction(const std::function<bool()>& block, foundation::Error* error = nullptr);
    [[nodiscard]] bool beginGroup();
    [[nodiscard]] bool commitGroup(foundation::Error* error = nullptr);
    void rollbackGroup();
    void afterCommit(std::function<void()> hook);
    void setCommitObserver(std::function<void()> observer);
    // Folds every commit of the log into the database file, syncs it and empties the log (a
    // checkpoint that truncates it), so that what was committed stands without the log: a power cut
    // that loses the log's unsynced tail, or a log whose reads keep failing set aside, takes none of
    // it. Run after commits whose loss would cost more than their rows (an upload the service
    // answered). Inside a group it waits for the group's commit (afterCommit); outside one, run it
    // after the transaction. A checkpoint that fails (a full disk, another connection reading) keeps
    // the commits in the log as before: 34036 (warning) and false. Costs a sync of the log and of
    // the file; nothing where the file keeps no log.
    bool foldLogIntoFile();
    [[nodiscard]] bool beginTransaction(foundation::Error* error = nullptr);
    [[nodiscard]] bool endTransaction(foundation::Error* error = nullptr);
    [[nodiscard]] bool rollbackTransaction();

    // ---- Statements ----
    [[nodiscard]] sqlite3_stmt* statementForQuery(const std::string& query, foundation::Error* error);
    // An empty list of parameter values means none.
    [[nodiscard]] sqlite3_stmt* statementForQuery(const std::string& query, const foundation::Array& parameterValues,
                                                  foundation::Error* error);
    // Hands a statement back: a cached one is reset with its bindings cleared (34016 when
    // another statement is cached under the text), any other is finalized.
    void cleanUpStatement(sqlite3_stmt* statement, const std::string& query);
    // A new statement for one use (the caller finalizes it).
    [[nodiscard]] sqlite3_stmt* prepareSQL(const std::string& sql, foundation::Error* error);
    [[nodiscard]] bool executeSQL(const std::string& sql, foundation::Error* error);
    // Steps a one-use statement once and finalizes it; true on SQLITE_DONE.
    [[nodiscard]] bool executeSQLStatement(sqlite3_stmt* statement, foundation::Error* error);
    [[nodiscard]] bool openAndValidateDatabase(foundation::Error* error);
    [[nodiscard]] bool validateDatabaseWithError(foundation::Error* error);
    void closeDatabase();
    void finalizeAndClearStatements();
    std::optional<foundation::Value> valueAtColumn(int32_t column, sqlite3_stmt* statement) const;
    [[nodiscard]] bool bindValues(const foundation::Array& values, sqlite3_stmt* statement, foundation::Error* error);

    // ---- Errors ----
    // Nothing on a closed store (34022).
    std::optional<std::string> lastErrorMessage() const;
    std::optional<std::string> errorDescriptionForDatabaseOperation(std::string_view operation) const;
    std::string monitorContextForDatabaseOperation(std::string_view operation) const;
    // Writes code 3 with the description and the monitor context above.
    void setDatabaseError(foundation::Error* error, std::string_view operation) const;

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVSqliteStore(Passkey, std::string databasePath, sqlite::WaitAllowance* startAllowance);

private:
    enum class OpenOutcome { Opened, Damaged, Unreadable, Refused, Failed, Busy };
    // A file that is there: openAndValidate tried as sqlite::openWithTries decides (a database
    // file whose reads keep failing is Unreadable, `damage` saying which read; a log whose reads
    // keep failing goes aside, 34028, and the file opens without it). A new file: opened once.
    OpenOutcome openFile(foundation::Error* error, std::string* damage);
    // The file whose reads keep failing (`failingRead` says which) is replaced by a new one that
    // holds every row of it that reads (DAVSqliteStoreSalvage.cpp). False: no store.
    bool replaceUnreadableFile(const std::string& failingRead);
    // The salvage's steps once the old file lies at unreadablePath(): a new file at the path, the
    // rows that read copied into it and folded into the file, 34025 said, the old file removed.
    bool salvageUnreadableFile(const std::string& failingRead);
    // An earlier start's salvage that a kill or a failure cut short (34034): what lies at the
    // path is part of its copy, removed, and the copy made again.
    bool copyUnreadableFileAgain();
    // The old file's log and index, left where a kill came between its removal and theirs:
    // removed, as nothing reads them without it.
    void removeUnreadableLeftovers();
    // 34033: the start waits for another process's locks.
    void sayWaiting() const;
    std::string unreadablePath() const;
    // `damage`, when given, receives SQLite's answer for a damaged file (the first row of the
    // integrity check, or the code and text of the failure that told), or its refusal of the
    // file's header (platform/sqlite/FileRefusal.h).
    OpenOutcome openAndValidate(foundation::Error* error, std::string* damage = nullptr);
    OpenOutcome validate(foundation::Error* error, std::string* damage = nullptr);
    // Moves the refused file aside and opens a new one at its path (34031; 34032 or 34002 and
    // false when it cannot).
    bool replaceRefusedFile(const std::string& refusal);
    // The record statements' texts, with pointers to the record's own values to bind, which
    // outlive the statement's run.
    std::optional<std::string> upsertQueryForRecord(const Record& record, const std::string& tableName,
                                                    std::vector<const foundation::Value*>& values,
                                                    foundation::Error* error);
    std::optional<std::string> updateQueryForRecord(const Record& record, const std::string& tableName,
                                                    const std::string& columnName,
                                                    const std::optional<foundation::Value>& columnValue,
                                                    std::vector<const foundation::Value*>& values,
                                                    foundation::Error* error);
    // Binds values (or pointers to them) from position 1 on, after clearing the bindings.
    template <class Values>
    bool bindSequence(const Values& values, sqlite3_stmt* statement, foundation::Error* error);

    // A statement of the cache layer while one operation runs it.
    struct StatementInUse {
        sqlite3_stmt* statement = nullptr;
        bool cached = false;
    };
    // statementForQuery, remembering whether the statement is the cached one, so that
    // handing it back needs no second look-up: a cached statement is reset with its bindings
    // cleared, any other is finalized. Only for operations that run no caller code (a
    // filter) between taking the statement and handing it back.
    StatementInUse takeStatement(const std::string& query, const foundation::Array& parameterValues,
                                 foundation::Error* error);
    StatementInUse takeStatement(const std::string& query, const std::vector<const foundation::Value*>& values,
                                 foundation::Error* error);
    template <class Values>
    StatementInUse takeBoundStatement(const std::string& query, const Values& values, foundation::Error* error);
    static void handBackStatement(const StatementInUse& inUse);
    // Runs a statement of the cache layer once and hands it back; SQLITE_DONE is success.
    bool stepCachedStatement(const std::string& query, const foundation::Array& parameterValues,
                             std::string_view operation, foundation::Error* error);
    bool stepCachedStatement(const std::string& query, const std::vector<const foundation::Value*>& values,
                             std::string_view operation, foundation::Error* error);
    template <class Values>
    bool stepBoundStatement(const std::string& query, const Values& values, std::string_view operation,
                            foundation::Error* error);
    // Has the connection's hooks count the changes of changeCountForTable; closeDatabase
    // takes them off again, as a statement a caller still holds outlives the store.
    void countChanges();
    static size_t changeSlot(std::string_view tableName);
    // Steps the cached "PRAGMA table_info(<table>)", handing visit(name, declared type) for
    // each column (each empty unless it is text) until visit answers false. False, with the
    // error, when the statement cannot be had or a step fails (code 3, "table info").
    template <class Visit>
    bool visitTableInfo(const std::string& tableName, foundation::Error* error, Visit&& visit);
    bool isTransactionOpen() const;
    // performTransaction's steps inside a group.
    bool beginSavepoint();
    bool releaseSavepoint(foundation::Error* error);
    bool rollbackToSavepoint();

    sqlite3* sqliteHandle_ = nullptr;
    // The start's wait for other processes' locks (endStartWait): the opening's tries and the
    // set-up after them take from one allowance.
    sqlite::WaitAllowance ownStartAllowance_;
    sqlite::WaitAllowance& startAllowance_;
    std::unique_ptr<sqlite::OpeningWait> startWait_;
    std::unordered_map<std::string, sqlite3_stmt*> statementCache_;
    const std::string databasePath_;
    // Change counting: row changes hashed by table name into a few slots (two tables sharing
    // one only count each other's changes too), and the changes no row count sees. Written
    // by the connection's hooks on whichever thread runs SQLite, hence atomic.
    static constexpr size_t kChangeSlots = 64;
    const uint64_t changeBase_;
    std::atomic<uint64_t> changesUnseen_{0};
    std::array<std::atomic<uint64_t>, kChangeSlots> tableChanges_{};
    // Transactions ended (committed or rolled back), counted by the same hooks, and the data
    // version read within the transaction open when the count stood at `endedBefore`.
    std::atomic<uint64_t> transactionsEnded_{0};
    std::function<void()> commitObserver_;
    struct VersionInTransaction {
        uint64_t endedBefore;
        int64_t version;
    };
    std::optional<VersionInTransaction> versionInTransaction_;
    // The group (beginGroup) and the hooks waiting for its END; whether a transaction's block runs.
    bool grouping_ = false;
    int64_t transactionsInGroup_ = 0;  // released into the group so far
    std::vector<std::function<void()>> afterGroupCommit_;
    bool inTransactionBlock_ = false;
};

// Whether a failure of the store tells nothing against its file: code 3 whose SQLite code
// belongs to the machine or the moment (a full disk, an I/O error, busy or locked, out of
// memory, a file or journal that cannot be opened, read-only or not permitted, interrupted).
// Such a file is sound as far as anyone can tell and serves again once the cause has passed.
// Any other failure (damage, a schema or statement the file refuses, a bad argument, no
// error at all) counts as the file's own. SQLite's code is read from the monitor context.
bool DAVIsPassingSqliteFailure(const foundation::Error& error);
// Whether a failure of the store is SQLite's answer of damage (code 3 with SQLITE_CORRUPT or
// SQLITE_NOTADB): damage in the file, or a read the disk failed once (EIO), which SQLite answers
// the same way, so that only the same step run again tells them apart.
bool DAVIsDamageSqliteFailure(const foundation::Error& error);

// The pairs in order, a column named in the modify info with its new declaration; a
// "PRIMARY KEY" pair stays, so that a rebuilt table keeps its key.
DAVColumnInfo DAVCorrectedColumnInfo(const DAVColumnInfo& columnInfo,
                                     const std::map<std::string, std::string>& modifyColumnInfo);
// The pairs' column names in order, "PRIMARY KEY" left out.
std::vector<std::string> DAVColumnNamesFromColumnInfo(const DAVColumnInfo& columnInfo);
