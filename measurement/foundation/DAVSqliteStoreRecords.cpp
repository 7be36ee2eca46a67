// The store's introspection, record, count and query operations.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVSqliteStore.h"

namespace {

// Builds SQL texts from table and column names, binds the values, and turns SQLite's results into
// optionals, so that a failed call differs from an empty answer. Arguments and the open connection
// are checked before SQLite is used. Writes end in stepBoundStatement and row counts in
// numberForQuery, which take a statement with its values bound and hand it back after one step;
// column look-ups share visitTableInfo. Record queries and the table search step a statement and
// clean it up themselves. Whichever way a statement was got, it must be given back on each path
// out, after the connection's error has been recorded.
bool isBindableValue(const foundation::Value& value) {
    return value.isString() || value.isNumber() || value.isData() || value.isNull();
}

// Tests the first six letters and nothing more: "SELECT a" and "select a" pass, while " select a"
// with a leading space and "WITH ..." do not.
bool beginsWithSelect(std::string_view query) {
    constexpr std::string_view kSelect = "select";
    if (query.size() < kSelect.size()) return false;
    for (size_t i = 0; i < kSelect.size(); ++i) {
        // tolower is undefined for negative values other than EOF, which a plain char holds for
        // non-ASCII bytes where char is signed; hence the cast.
        if (std::tolower(static_cast<unsigned char>(query[i])) != kSelect[i]) return false;
    }
    return true;
}

// Holds the connection's mutex over a run of SQLite calls that would each take and release
// it, so that they only re-enter it. No caller code and no logging may run while it is held.
// A closed store has no connection and nothing to hold.
class ConnectionMutexHold {
public:
    // SQLite's connection mutex is recursive, so calls made by the same thread under the hold
    // enter it again without blocking. It is null when the connection is not in serialized mode,
    // and entering or leaving a null mutex does nothing, so neither case needs a branch.
    explicit ConnectionMutexHold(sqlite3* handle) : mutex_(handle ? sqlite3_db_mutex(handle) : nullptr) {
        sqlite3_mutex_enter(mutex_);
    }
    ~ConnectionMutexHold() { sqlite3_mutex_leave(mutex_); }
    // A copy would leave the mutex a second time for a single enter.
    ConnectionMutexHold(const ConnectionMutexHold&) = delete;
    ConnectionMutexHold& operator=(const ConnectionMutexHold&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// A TEXT column of the current row as a view; empty for any other storage class. The
// column's value is read unprotected, so the connection's mutex must be held
// (ConnectionMutexHold) until the view is no longer used.
std::string_view textAtColumn(sqlite3_stmt* statement, int column) {
    sqlite3_value* value = sqlite3_column_value(statement, column);
    // The type is asked before the text, because reading a value as text may convert it, and its
    // type is not defined after that.
    if (sqlite3_value_type(value) != SQLITE_TEXT) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    // The length is read after the text pointer, so it counts the bytes of the converted form.
    // Taking the length from SQLite also keeps text with a zero byte inside it whole. The pointer
    // is null if SQLite ran out of memory.
    return text ? std::string_view(text, size_t(sqlite3_value_bytes(value))) : std::string_view();
}

// Declared types are compared in any letter case, ASCII letters only.
bool equalsIgnoringASCIICase(std::string_view text, std::string_view word) {
    // Works on bytes without the locale, so the bytes of a multi-byte UTF-8 character are compared
    // as they stand.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (upper(text[i]) != upper(word[i])) return false;
    }
    return true;
}

// The pieces of a statement text joined with one allocation: the texts are built on every
// call, and their look-up in the statement cache is what follows.
std::string joined(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    std::string text(size, '\0');
    char* end = text.data();
    for (std::string_view piece : pieces) end = std::copy(piece.begin(), piece.end(), end);
    return text;
}

}  // namespace

// ---- Introspection ----

std::optional<bool> DAVSqliteStore::tableExists(const std::string& tableName, foundation::Error* error) {
    // Gives three answers: true, false, or nullopt when the question could not be settled. Callers
    // must not read nullopt as "missing". The name is compared byte for byte with the stored one,
    // so a table made as "Events" is not found as "events", and a view of that name does not
    // count.
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for table exists") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Table exists failed. Database not open.")) {
        return std::nullopt;
    }
    static const std::string kQuery = "SELECT name FROM sqlite_master WHERE type='table' AND name=?";
    sqlite3_stmt* statement = prepareSQL(kQuery, error);
    if (!statement) return std::nullopt;
    if (!bindValues({foundation::Value(tableName)}, statement, error)) {
        cleanUpStatement(statement, kQuery);
        return std::nullopt;
    }
    // Only a finished search says the table is missing: a failed read says nothing of it.
    const int result = sqlite3_step(statement);
    const bool searched = result == SQLITE_ROW || result == SQLITE_DONE;
    // The error is recorded before the clean-up, since later calls on the connection can replace
    // its last error.
    if (!searched) setDatabaseError(error, "table exists");
    cleanUpStatement(statement, kQuery);
    if (!searched) return std::nullopt;
    return result == SQLITE_ROW;
}

// Runs visit with the name and declared type of each column in table order until it returns false.
// The views it receives point into the current row and die with the next step, so a visitor that
// keeps one must copy it. A table that does not exist gives no rows and no error: the result is
// true and visit is never called.
template <class Visit>
bool DAVSqliteStore::visitTableInfo(const std::string& tableName, foundation::Error* error, Visit&& visit) {
    const std::string query = joined({"PRAGMA table_info(", tableName, ")"});
    // Declared before the statement is taken, so the mutex is held from the look-up until after
    // the hand-back. textAtColumn depends on this for its unprotected reads.
    ConnectionMutexHold hold(sqliteHandle_);
    StatementInUse inUse = takeStatement(query, foundation::Array(), error);
    if (!inUse.statement) return false;
    int result = SQLITE_ROW;
    // In a table_info row, column 1 is the name and column 2 the declared type. When visit stops
    // the loop, result is still SQLITE_ROW, which counts as a good read below.
    while ((result = sqlite3_step(inUse.statement)) == SQLITE_ROW &&
           visit(textAtColumn(inUse.statement, 1), textAtColumn(inUse.statement, 2))) {
    }
    // A read that failed part way leaves columns unseen: no answer rather than fewer columns.
    const bool read = result == SQLITE_ROW || result == SQLITE_DONE;
    if (!read) setDatabaseError(error, "table info");
    handBackStatement(inUse);
    return read;
}

// An empty list means that the table has no columns to show, as for a table that does not exist;
// nullopt means that the read failed.
std::optional<std::vector<std::string>> DAVSqliteStore::columnsForTableWithName(const std::string& tableName,
                                                                                foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for get columns") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Get table columns failed. Database not open.")) {
        return std::nullopt;
    }
    std::vector<std::string> columns;
    bool read = visitTableInfo(tableName, error, [&](std::string_view name, std::string_view) {
        if (!name.empty()) columns.emplace_back(name);
        // Returning true asks for the next column, as the whole list is wanted.
        return true;
    });
    if (!read) return std::nullopt;
    return columns;
}

// Maps column names to declared types as written in the schema, with letter case kept. A column
// declared without a type is left out, so the map can have fewer entries than
// columnsForTableWithName returns.
std::optional<std::map<std::string, std::string>> DAVSqliteStore::columnInfoForTableWithName(
    const std::string& tableName, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for column info") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Get table column info failed. Database not open.")) {
        return std::nullopt;
    }
    std::map<std::string, std::string> info;
    bool read = visitTableInfo(tableName, error, [&](std::string_view name, std::string_view type) {
        if (!name.empty() && !type.empty()) info.emplace(name, type);
        return true;
    });
    if (!read) return std::nullopt;
    return info;
}

// ---- Counts ----

std::optional<foundation::Value> DAVSqliteStore::rowCountForTableWithName(const std::string& tableName,
                                                                          foundation::Error* error) {
    // An empty column name and no value leave out the WHERE clause, so the whole table is counted.
    return rowCountForTableWithName(tableName, {}, std::nullopt, error);
}

// The filter applies only when both a value and a column name are given; with just one of them all
// rows are counted. A bound NULL equals nothing in SQL, so a filter with a null value counts 0
// rows.
std::optional<foundation::Value> DAVSqliteStore::rowCountForTableWithName(
    const std::string& tableName, const std::string& columnName, const std::optional<foundation::Value>& columnValue,
    foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for row count") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Row count failed. Database not open.")) {
        return std::nullopt;
    }
    // SQLite parameters can stand for values but not for names, so table and column names go into
    // the text as they are, without quotes.
    std::string query = "SELECT count(1) FROM " + tableName;
    foundation::Array parameterValues;
    if (columnValue && !columnName.empty()) {
        query += " WHERE " + columnName + "=?";
        parameterValues.push_back(*columnValue);
    }
    return numberForQuery(query, parameterValues, error);
}

// ---- Records ----

std::optional<std::string> DAVSqliteStore::upsertQueryForRecord(const Record& record, const std::string& tableName,
                                                                std::vector<const foundation::Value*>& values,
                                                                foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for upsert") ||
        !DAVAssertNotZero(int64_t(record.size()), error, 1, "Received empty record for upsert")) {
        return std::nullopt;
    }
    // One walk over the record fills the columns, the placeholders and the values, which keeps the
    // nth "?" matched to the nth column. The collected pointers refer to values inside the record,
    // so the record must stay alive and unchanged until the statement has run.
    std::string columns;
    std::string placeholders;
    values.reserve(record.size());
    for (const auto& [column, value] : record) {
        if (!isBindableValue(value)) {
            DAVMeasurementMonitor()->logWithLevel(4, 34020, "Record has value of unexpected type");
            return std::nullopt;
        }
        columns += column;
        columns += ", ";
        placeholders += "?, ";
        values.push_back(&value);
    }
    // Each list ends in ", " and the record is known not to be empty, so there are two characters
    // to replace. For columns a and b, "a, b, " becomes "a, b) VALUES (" and "?, ?, " becomes "?,
    // ?);", giving "INSERT OR REPLACE INTO t (a, b) VALUES (?, ?);".
    columns.replace(columns.size() - 2, 2, ") VALUES (");
    placeholders.replace(placeholders.size() - 2, 2, ");");
    return joined({"INSERT OR REPLACE INTO ", tableName, " (", columns, placeholders});
}

// REPLACE deletes a row that conflicts on a primary key or unique column and inserts a new one.
// Columns the record does not name therefore get their defaults and do not keep the old row's
// values; updateRecord is the call that leaves them alone.
bool DAVSqliteStore::upsertRecord(const Record& record, const std::string& tableName, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(record.size()), error, 1, "Received empty record for upsert") ||
        !DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for upsert") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Upsert record failed. Database not open.")) {
        return false;
    }
    std::vector<const foundation::Value*> values;
    auto query = upsertQueryForRecord(record, tableName, values, error);
    return query && stepCachedStatement(*query, values, "execute statement", error);
}

// Builds the text and the matching values without running anything. For columns a and b with key
// column id the text is "UPDATE t SET a=?,b=? WHERE id=?" with three values. The pointers lead
// into the record and into columnValue, so both must outlive the step.
std::optional<std::string> DAVSqliteStore::updateQueryForRecord(const Record& record, const std::string& tableName,
                                                                const std::string& columnName,
                                                                const std::optional<foundation::Value>& columnValue,
                                                                std::vector<const foundation::Value*>& values,
                                                                foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(record.size()), error, 1, "Empty record for update") ||
        !DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Empty table name for update") ||
        !DAVAssertNotZero(int64_t(columnName.size()), error, 1, "Empty column name for update") ||
        !DAVAssertNotNil(columnValue, error, 1, "Nil column value for update")) {
        return std::nullopt;
    }
    std::string assignments;
    // One place more than the record has, for the value of the WHERE clause.
    values.reserve(record.size() + 1);
    for (const auto& [column, value] : record) {
        if (!isBindableValue(value)) {
            DAVMeasurementMonitor()->logWithLevel(4, 34021, "Record has value of unexpected type (update)");
            DAVSetError(error, 1, "Failed to bind parameter of unexpected type to update statement");
            return std::nullopt;
        }
        assignments += column;
        assignments += "=?,";
        values.push_back(&value);
    }
    // Drops the comma after the last assignment; the check for an empty record guarantees that
    // there is one.
    assignments.pop_back();
    // Must come last, because its "?" is the last in the text.
    values.push_back(&*columnValue);
    return joined({"UPDATE ", tableName, " SET ", assignments, " WHERE ", columnName, "=?"});
}

// Changes the named columns in the rows where columnName equals columnValue. Matching no row is
// still a success; a caller that needs to know passes rowsMatched, which is written only when true
// is returned.
bool DAVSqliteStore::updateRecord(const Record& record, const std::string& tableName, const std::string& columnName,
                                  const std::optional<foundation::Value>& columnValue, foundation::Error* error,
                                  int64_t* rowsMatched) {
    if (!DAVAssertNotZero(int64_t(record.size()), error, 1, "Empty record for update") ||
        !DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Empty table name for update") ||
        !DAVAssertNotZero(int64_t(columnName.size()), error, 1, "Empty column name for update") ||
        !DAVAssertNotNil(columnValue, error, 1, "Nil column value for update") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Update record failed. Database not open.")) {
        return false;
    }
    std::vector<const foundation::Value*> values;
    auto query = updateQueryForRecord(record, tableName, columnName, columnValue, values, error);
    if (!query || !stepCachedStatement(*query, values, "execute statement", error)) return false;
    // SQLite counts the rows the UPDATE matched, including those that already held the new values;
    // changes made by triggers are not counted.
    if (rowsMatched) *rowsMatched = sqlite3_changes(sqliteHandle_);
    return true;
}

bool DAVSqliteStore::stepCachedStatement(const std::string& query, const foundation::Array& parameterValues,
                                         std::string_view operation, foundation::Error* error) {
    return stepBoundStatement(query, parameterValues, operation, error);
}

// Takes pointers so that the values of a record can be bound from where they lie, without first
// being gathered into an Array.
bool DAVSqliteStore::stepCachedStatement(const std::string& query, const std::vector<const foundation::Value*>& values,
                                         std::string_view operation, foundation::Error* error) {
    return stepBoundStatement(query, values, operation, error);
}

// Shared body of both stepCachedStatement overloads, for statements that give no rows. Success is
// SQLITE_DONE alone, so a statement that returns a row is reported as failed under the given
// operation name. The mutex is held over take, step and hand-back.
template <class Values>
bool DAVSqliteStore::stepBoundStatement(const std::string& query, const Values& parameterValues,
                                        std::string_view operation, foundation::Error* error) {
    ConnectionMutexHold hold(sqliteHandle_);
    StatementInUse inUse = takeStatement(query, parameterValues, error);
    if (!inUse.statement) return false;
    bool done = sqlite3_step(inUse.statement) == SQLITE_DONE;
    if (!done) setDatabaseError(error, operation);
    handBackStatement(inUse);
    return done;
}

// There is no WHERE clause, so the value goes into each row of the table.
bool DAVSqliteStore::updateAllRecordsInTableWithName(const std::string& tableName, const std::string& columnName,
                                                     const std::optional<foundation::Value>& columnValue,
                                                     foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Empty table name for update") ||
        !DAVAssertNotZero(int64_t(columnName.size()), error, 1, "Empty column name for update") ||
        !DAVAssertNotNil(columnValue, error, 1, "Nil column value for update") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Update record failed. Database not open.")) {
        return false;
    }
    return stepCachedStatement("UPDATE " + tableName + " SET " + columnName + "=?", foundation::Array{*columnValue},
                               "update all records value", error);
}

// Adds amount to an integer column in the rows that meet the condition; a negative amount lowers
// it. The column's declared type is read first, and a missing or differently typed column is
// refused before anything is written. NULL plus a number is NULL in SQL, so rows holding NULL stay
// NULL.
bool DAVSqliteStore::increaseColumn(const std::string& columnName, int64_t amount, const std::string& tableName,
                                    const std::string& condition, const foundation::Array& parameterValues,
                                    foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Empty table name for increase column") ||
        !DAVAssertNotZero(int64_t(columnName.size()), error, 1, "Empty column name for increase column") ||
        !DAVAssertNotZero(int64_t(condition.size()), error, 1, "Empty condition for increase column") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Increase column failed. Database not open.")) {
        return false;
    }
    // Decided by the first column of that name with a declared type; a column declared
    // without one is as good as missing.
    std::optional<bool> integer;
    bool read = visitTableInfo(tableName, error, [&](std::string_view name, std::string_view declared) {
        // The name must match in letter case too, although SQLite itself would accept any case.
        if (name != columnName || declared.empty()) return true;
        // The whole declared type has to be INTEGER: "integer" passes, while "INT" or "BIGINT" is
        // refused.
        integer = equalsIgnoringASCIICase(declared, "INTEGER");
        // The column is found, so the visit ends here; visitTableInfo still reports a good read.
        return false;
    });
    if (!read) return false;
    // The first check must stand before the second, which reads the optional: no value means no
    // such column with a type, false means another type.
    if (!DAVAssertTrue(integer.has_value(), error, 1, "Invalid column or table name") ||
        !DAVAssertTrue(*integer, error, 1, "Column type is not integer.")) {
        return false;
    }
    // The amount is written into the text, so "?" marks can come only from the condition and
    // parameterValues needs to hold just its values. With column n, amount -3 and condition "id=?"
    // the text is "UPDATE t SET n = n + -3 WHERE id=?". Each different amount makes a different
    // statement text.
    const std::string query = joined({"UPDATE ", tableName, " SET ", columnName, " = ", columnName, " + ",
                                      std::to_string(amount), " WHERE ", condition});
    return stepCachedStatement(query, parameterValues, "increase records value", error);
}

// Deletes all rows whose column equals the value, not just one. True means that the statement ran,
// even if it found nothing to delete, as it does for a null value, since "=" never matches NULL.
bool DAVSqliteStore::deleteRecordFromTableWithName(const std::string& tableName, const std::string& columnName,
                                                   const std::optional<foundation::Value>& columnValue,
                                                   foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for delete record") ||
        !DAVAssertNotZero(int64_t(columnName.size()), error, 1, "Received empty column for delete record") ||
        !DAVAssertNotNil(columnValue, error, 1, "Received nil value for delete record") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Delete record failed. Database not open.")) {
        return false;
    }
    return stepCachedStatement(joined({"DELETE FROM ", tableName, " WHERE ", columnName, "=?"}),
                               foundation::Array{*columnValue}, "delete record", error);
}

// Returns how many rows went: 0 is a success that matched nothing, nullopt a failure. An empty
// condition is refused; emptying a table is the work of deleteAllRecordsFromTableWithName.
std::optional<int32_t> DAVSqliteStore::deleteRecordsFromTableWithName(const std::string& tableName,
                                                                      const std::string& condition,
                                                                      const foundation::Array& parameterValues,
                                                                      foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for delete record") ||
        !DAVAssertNotZero(int64_t(condition.size()), error, 1, "Received empty condition for delete record") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Delete records with condition failed. Database not open.")) {
        return std::nullopt;
    }
    if (!stepCachedStatement("DELETE FROM " + tableName + " WHERE " + condition, parameterValues,
                             "delete records with condition", error)) {
        return std::nullopt;
    }
    return int32_t(sqlite3_changes(sqliteHandle_));
}

// SQLite can clear a table without visiting its rows when DELETE has no WHERE clause, and then
// makes no update hook calls. The counter is raised before the statement runs, so it also moves
// when the delete then fails.
bool DAVSqliteStore::deleteAllRecordsFromTableWithName(const std::string& tableName, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for delete all records") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Delete all records failed. Database not open.")) {
        return false;
    }
    // Emptied at once, the table's rows pass the update hook by.
    changesUnseen_.fetch_add(1);
    return stepCachedStatement("DELETE FROM " + tableName, foundation::Array(), "delete all records", error);
}

// ---- Queries ----

std::optional<std::vector<foundation::Dictionary>> DAVSqliteStore::recordsForQuery(
    const std::string& query, const foundation::Array& parameterValues, foundation::Error* error) {
    // Built once and shared by all calls, as it holds no state.
    static const RecordFilter kEveryRow = [](int32_t, const foundation::Dictionary&) { return true; };
    return recordsForQuery(query, parameterValues, error, kEveryRow);
}

// Reads rows in order until the filter refuses one, so the filter ends the reading and does not
// skip single rows. With five rows and a filter accepting indexes below 2, rows 0 and 1 are
// returned, row 2 is read and dropped, and rows 3 and 4 are never read. The filter is caller code
// and runs between steps, which is why no ConnectionMutexHold is taken here.
std::optional<std::vector<foundation::Dictionary>> DAVSqliteStore::recordsForQuery(
    const std::string& query, const foundation::Array& parameterValues, foundation::Error* error,
    const RecordFilter& filter) {
    if (!DAVAssertNotZero(int64_t(query.size()), error, 1, "Received empty query for records for query") ||
        !DAVAssertTrue(bool(filter), error, 1, "Received empty filter for selecting records") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Query records failed. Database not open.") ||
        !DAVAssertTrue(beginsWithSelect(query), error, 1, "Received invalid select query")) {
        return std::nullopt;
    }
    sqlite3_stmt* statement = statementForQuery(query, parameterValues, error);
    if (!statement) return std::nullopt;
    std::vector<foundation::Dictionary> rows;
    int result = sqlite3_step(statement);
    const bool readingStarted = result == SQLITE_ROW;
    // Asked after the first step, because SQLite may recompile a statement there when the schema
    // has changed, and a "SELECT *" can then have another number of columns.
    const int columnCount = sqlite3_column_count(statement);
    for (int32_t rowIndex = 0; result == SQLITE_ROW; ++rowIndex) {
        foundation::Dictionary row;
        for (int column = 0; column < columnCount; ++column) {
            const char* name = sqlite3_column_name(statement, column);
            if (!name) DAVMeasurementMonitor()->logWithLevel(4, 34003, "Failed to get column name");
            auto value = valueAtColumn(column, statement);
            if (!value) {
                DAVMeasurementMonitor()->logWithLevel(4, 34004, "Value is nil for column",
                                                      foundation::Value(name ? name : ""));
            }
            // When two result columns share a name the later one wins, so a join needs aliases to
            // keep both. A column whose value could not be had is missing from the row, and the
            // row itself is kept.
            if (name && value) row.insert_or_assign(name, std::move(*value));
        }
        // Leaves result at SQLITE_ROW, so the check after the loop takes a stop by the filter for
        // a good end and not for a failed read.
        if (!filter(rowIndex, row)) break;
        rows.push_back(std::move(row));
        result = sqlite3_step(statement);
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE) {
        DAVMeasurementMonitor()->logWithLevel(1, 34024, "Failed to read records. SQLite code",
                                              foundation::Value(result));
        // The rows read so far are not all the rows: handed back, they would be taken for the
        // whole answer, and a caller rewriting or deleting by them would lose the rest.
        setDatabaseError(error, "query records");
        cleanUpStatement(statement, query);
        return std::nullopt;
    }
    // The first refused row ends the loop, so an empty result after a started read means that the
    // very first row was refused.
    if (readingStarted && rows.empty()) {
        DAVMeasurementMonitor()->logWithLevel(4, 34005, "Database contains records that were all filtered out");
    }
    cleanUpStatement(statement, query);
    return rows;
}

// Returns the first column of the first row if it is a number; further rows and columns are not
// looked at. A NULL, such as max() over an empty table, gives nullopt without setting an error
// here, so a caller who must tell "no value" from a failure has to look at the error as well.
std::optional<foundation::Value> DAVSqliteStore::numberForQuery(const std::string& query,
                                                                const foundation::Array& parameterValues,
                                                                foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(query.size()), error, 1, "Received empty query to get numeric result") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Query numeric result failed. Database not open.")) {
        return std::nullopt;
    }
    StatementInUse inUse = takeStatement(query, parameterValues, error);
    if (!inUse.statement) return std::nullopt;
    std::optional<foundation::Value> number;
    if (sqlite3_step(inUse.statement) == SQLITE_ROW) {
        auto value = valueAtColumn(0, inUse.statement);
        if (value && value->isNumber()) {
            number = std::move(value);
        } else if (!value || !value->isNull()) {
            DAVSetError(error, 1, "Found result that was not numeric");
        }
    } else {
        setDatabaseError(error, "query numeric result");
    }
    handBackStatement(inUse);
    return number;
}
