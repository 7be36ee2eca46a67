// The store's schema operations: tables made, extended, validated and rebuilt to match
// the column lists their callers give.

#include <sqlite3.h>

#include <set>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVSqliteStore.h"

namespace {

// A column list entry under this name is a table constraint, not a column: its declaration, such
// as "(a, b)", lands in CREATE TABLE as "PRIMARY KEY (a, b)". Code that deals in real columns has
// to skip it.
constexpr std::string_view kPrimaryKey = "PRIMARY KEY";

// An embedded quote is doubled so that it cannot end the identifier early: a"b becomes "a""b".
std::string quotedIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// "TEXT NOT NULL" gives "TEXT". Without a space, find answers npos and the whole declaration comes
// back; an empty declaration stays empty.
std::string firstWord(const std::string& declaration) { return declaration.substr(0, declaration.find(' ')); }

}  // namespace

// Keeps the list's order and length and swaps only the declarations. A modification for a column
// that is not in the list is ignored, so it cannot add one.
DAVColumnInfo DAVCorrectedColumnInfo(const DAVColumnInfo& columnInfo,
                                     const std::map<std::string, std::string>& modifyColumnInfo) {
    DAVColumnInfo corrected;
    corrected.reserve(columnInfo.size());
    for (const auto& [name, declaration] : columnInfo) {
        // The table constraint stays: a table rebuilt without it would take duplicate keys.
        auto modified = modifyColumnInfo.find(name);
        corrected.emplace_back(
            name, name != kPrimaryKey && modified != modifyColumnInfo.end() ? modified->second : declaration);
    }
    return corrected;
}

std::vector<std::string> DAVColumnNamesFromColumnInfo(const DAVColumnInfo& columnInfo) {
    std::vector<std::string> names;
    for (const auto& [name, declaration] : columnInfo) {
        if (name != kPrimaryKey) names.push_back(name);
    }
    return names;
}

// The table is first made or validated with the uncorrected lists, and only then brought to the
// corrected ones. If the list says INTEGER for a column and the modification says TEXT, a new
// table starts with INTEGER and the schema comparison at the end then finds the difference and
// rebuilds it.
bool DAVSqliteStore::ensureTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                         const DAVColumnInfo& addOnColumnInfo,
                                         const std::map<std::string, std::string>& modifyColumnInfo,
                                         foundation::Error* error) {
    if (!ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, error)) return false;
    const DAVColumnInfo elementary = DAVCorrectedColumnInfo(elementaryColumnInfo, modifyColumnInfo);
    const DAVColumnInfo addOns = DAVCorrectedColumnInfo(addOnColumnInfo, modifyColumnInfo);
    // Every reader selects a row's rowid: a table made without one (the same columns, so the
    // checks above pass) would fail every read of it, so it is rebuilt with its rows.
    auto hasRowID = tableHasRowID(tableName, error);
    // An empty answer means the query failed, which must not be taken for a missing rowid and set
    // off a rebuild.
    if (!hasRowID) return false;
    if (!*hasRowID) {
        DAVMeasurementMonitor()->logWithLevel(4, 34029, "Table has no rowid and is rebuilt with its rows. Table",
                                              foundation::Value(tableName));
        // The rebuild already uses the corrected lists, so no schema comparison has to follow it.
        return rebuildTableWithName(tableName, elementary, addOns, error);
    }
    // Declared types are compared only when the caller asks for modifications; otherwise a column
    // whose type differs from the list is left as it is.
    if (modifyColumnInfo.empty()) return true;
    return ensureSchemaOfTableWithName(tableName, elementary, addOns, error);
}

// Counts the tables of this name in the main database that were made WITHOUT ROWID, which SQLite
// flags in the wr column. A count of 1 answers false; a count of 0 answers true, and so does a
// name with no table at all.
std::optional<bool> DAVSqliteStore::tableHasRowID(const std::string& tableName, foundation::Error* error) {
    auto withoutRowID =
        numberForQuery("SELECT count(*) FROM pragma_table_list(?) WHERE schema = 'main' AND type = 'table' AND wr != 0",
                       {foundation::Value(tableName)}, error);
    if (!withoutRowID) return std::nullopt;
    return withoutRowID->longLongValue() == 0;
}

// Turns the column lists into SQL for the overload below. Only the elementary columns go into the
// CREATE statement; the add-ons become one ALTER TABLE statement each, so a new table and an older
// one gain them the same way.
bool DAVSqliteStore::ensureTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                         const DAVColumnInfo& addOnColumnInfo, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for ensure table") ||
        !DAVAssertNotZero(int64_t(elementaryColumnInfo.size()), error, 1,
                          "Received empty elementary column info for ensure table")) {
        return false;
    }
    std::string createSQL = "CREATE TABLE IF NOT EXISTS " + tableName + " ( ";
    for (const auto& [name, declaration] : elementaryColumnInfo) createSQL += name + " " + declaration + ", ";
    // The loop leaves a trailing ", ", which these two characters replace: "( a INTEGER, b TEXT, "
    // ends as "( a INTEGER, b TEXT);". The check for an empty list above guarantees that the
    // separator is there.
    createSQL.replace(createSQL.size() - 2, 2, ");");

    std::optional<foundation::Dictionary> addOnColumns;
    if (!addOnColumnInfo.empty()) {
        addOnColumns.emplace();
        for (const auto& [name, declaration] : addOnColumnInfo) {
            if (name.empty()) continue;
            // Keyed by column name so that validation can tell which add-ons the table already
            // has; a repeated name keeps its last declaration. SQLite refuses to add a NOT NULL
            // column without a non-null default, so add-on declarations must respect that.
            addOnColumns->insert_or_assign(
                name, foundation::Value("ALTER TABLE " + tableName + " ADD COLUMN " + name + " " + declaration));
        }
    }
    return ensureTableWithName(tableName, createSQL, DAVColumnNamesFromColumnInfo(elementaryColumnInfo), addOnColumns,
                               error);
}

bool DAVSqliteStore::ensureTableWithName(const std::string& tableName, const std::string& createSQL,
                                         const std::vector<std::string>& requiredColumnNames,
                                         const std::optional<foundation::Dictionary>& addOnColumns,
                                         foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for ensure table") ||
        !DAVAssertNotZero(int64_t(requiredColumnNames.size()), error, 1,
                          "Received no table columns for ensure table") ||
        !DAVAssertNotZero(int64_t(createSQL.size()), error, 1, "Received empty create statement for ensure table") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Ensure table failed. Database not open.")) {
        return false;
    }
    // An unknown answer stops here, so that a failed lookup does not lead to a CREATE.
    auto exists = tableExists(tableName, error);
    if (!exists) return false;
    if (!*exists && !executeSQL(createSQL, error)) return false;
    // A table just created is validated too, because validation is the step that adds the add-on
    // columns. "Could not be checked" and "does not fit" both become false here.
    return validateTableWithName(tableName, requiredColumnNames, addOnColumns, error).value_or(false);
}

// Answers nothing when the table could not be examined, false when it does not fit or an add-on
// could not be added, and true when it can be used. It is not a pure check: missing add-on columns
// are added on the way.
std::optional<bool> DAVSqliteStore::validateTableWithName(const std::string& tableName,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const std::optional<foundation::Dictionary>& addOnColumns,
                                                          foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for validate table") ||
        !DAVAssertNotZero(int64_t(requiredColumnNames.size()), error, 1,
                          "Received no table columns for validate table") ||
        !DAVAssertNotNull(sqliteHandle_, error, 2, "Validate table failed. Database not open.")) {
        return std::nullopt;
    }
    auto columns = columnsForTableWithName(tableName, error);
    if (!columns || columns->empty()) return std::nullopt;
    // This set is whittled down to the columns nobody listed. With a, b, c and z in the table, a
    // and b required and c an add-on, only z is left for the NOT NULL check at the end.
    std::set<std::string> present(columns->begin(), columns->end());
    for (const auto& name : requiredColumnNames) {
        if (!present.count(name)) {
            DAVSetError(error, 2, "Table is missing required columns");
            return false;
        }
    }
    for (const auto& name : requiredColumnNames) present.erase(name);
    if (addOnColumns) {
        for (const auto& [name, statement] : *addOnColumns) {
            // erase answers 1 when the column already exists, so its ALTER statement, which would
            // fail as a duplicate column, is not run.
            if (present.erase(name)) continue;
            // Added one by one, outside any transaction: those before a failure stay.
            if (!statement.string() || !executeSQL(*statement.string(), error)) return false;
        }
    }
    if (present.empty()) return true;

    // Columns neither required nor add-ons are tolerated when they allow NULL.
    const std::string query = "PRAGMA table_info(" + tableName + ")";
    sqlite3_stmt* statement = statementForQuery(query, error);
    if (!statement) return false;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto name = valueAtColumn(1, statement);
        // In table_info rows, field 1 is the column's name and field 3 its NOT NULL flag. Inserts
        // that know nothing of such a column could not fill it.
        if (name && name->string() && present.count(*name->string()) && sqlite3_column_int64(statement, 3) != 0) {
            // The statement is released before each return, here and after the loop.
            cleanUpStatement(statement, query);
            DAVSetError(error, 2, "Table contains unknown non-optional columns");
            return false;
        }
    }
    cleanUpStatement(statement, query);
    return true;
}

// Compares the declared types with the expected ones and rebuilds the table on the first call that
// finds a difference. The table must already exist.
bool DAVSqliteStore::ensureSchemaOfTableWithName(const std::string& tableName,
                                                 const DAVColumnInfo& elementaryColumnInfo,
                                                 const DAVColumnInfo& addOnColumnInfo, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for ensure table schema") ||
        !DAVAssertNotZero(int64_t(elementaryColumnInfo.size()), error, 1,
                          "Received empty column info for ensure table schema")) {
        return false;
    }
    // A failed read hands back its own error: a busy or failing disk is no missing table.
    auto declared = columnInfoForTableWithName(tableName, error);
    if (!declared) return false;
    if (declared->empty()) {
        DAVSetError(error, 2, "Table does not exist for ensure table schema");
        return false;
    }
    std::map<std::string, std::string> expected;
    for (const auto& [name, declaration] : elementaryColumnInfo) {
        // For elementary columns only the type word counts, so "TEXT NOT NULL" expects "TEXT" and
        // a changed constraint alone causes no rebuild. Entries without a type are not compared.
        std::string type = firstWord(declaration);
        if (name != kPrimaryKey && !name.empty() && !type.empty()) expected.insert_or_assign(name, type);
    }
    for (const auto& [name, declaration] : addOnColumnInfo) {
        if (!name.empty() && !declaration.empty()) expected.insert_or_assign(name, declaration);
    }
    // Only the listed columns count: an unlisted nullable column, which validation lets
    // stay, is no reason to rebuild.
    bool matches = true;
    for (const auto& [name, type] : expected) {
        auto found = declared->find(name);
        // A listed column that the table lacks counts as a mismatch just like a different type.
        matches = matches && found != declared->end() && found->second == type;
    }
    if (matches) return true;
    return rebuildTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, error);
}

// Moves the rows into a newly made table by way of a second name: "events" becomes "events_old", a
// new "events" is made, the rows are copied and the old table goes. Columns in neither list
// disappear with the old table, and rowids are assigned anew unless an INTEGER PRIMARY KEY column
// is copied.
bool DAVSqliteStore::rebuildTableWithName(const std::string& tableName, const DAVColumnInfo& elementaryColumnInfo,
                                          const DAVColumnInfo& addOnColumnInfo, foundation::Error* error) {
    const std::string oldName = tableName + "_old";
    foundation::Error stepError;
    bool rebuilt = performTransaction(
        [&] {
            // The order matters: the rename frees the name, or the ensure step would find the old
            // table and create nothing, and the drop comes last because until the copy succeeds
            // the old table holds the only rows. The first failing step stops the chain and makes
            // the transaction's block answer false.
            return renameTable(tableName, oldName, &stepError) &&
                   ensureTableWithName(tableName, elementaryColumnInfo, addOnColumnInfo, &stepError) &&
                   copyContentsFromTable(oldName, tableName, &stepError) && dropTableWithName(oldName, &stepError);
        },
        &stepError);
    // The steps and the transaction report into a local error, so the caller's is written only on
    // failure and may be null.
    if (!rebuilt && error && stepError) *error = stepError;
    return rebuilt;
}

bool DAVSqliteStore::dropTableWithName(const std::string& tableName, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(tableName.size()), error, 1, "Received empty table name for drop table"))
        return false;
    // There is no IF EXISTS, so dropping a missing table is an error.
    return executeSQL("DROP TABLE " + tableName, error);
}

bool DAVSqliteStore::renameTable(const std::string& oldName, const std::string& newName, foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(oldName.size()), error, 1, "Received empty old name for rename table") ||
        !DAVAssertNotZero(int64_t(newName.size()), error, 1, "Received empty new name for rename table") ||
        !DAVAssertTrue(oldName != newName, error, 1, "Received duplicate name for rename table")) {
        return false;
    }
    return executeSQL("ALTER TABLE " + oldName + " RENAME TO " + newName, error);
}

// Copies only the columns both tables have. From (b, a, old) to (a, b, c) it copies a and b; old
// is left behind and c takes its default.
bool DAVSqliteStore::copyContentsFromTable(const std::string& source, const std::string& destination,
                                           foundation::Error* error) {
    if (!DAVAssertNotZero(int64_t(source.size()), error, 1, "Received empty source name for copy table") ||
        !DAVAssertNotZero(int64_t(destination.size()), error, 1, "Received empty destination name for copy table") ||
        !DAVAssertTrue(source != destination, error, 1, "Received duplicate name for copy table")) {
        return false;
    }
    auto sourceColumns = columnsForTableWithName(source, error);
    auto destinationColumns = columnsForTableWithName(destination, error);
    if (!sourceColumns || !destinationColumns) return false;
    // By name, not by position: an older table may hold its columns in another order.
    const std::set<std::string> inSource(sourceColumns->begin(), sourceColumns->end());
    std::string columns;
    for (const auto& name : *destinationColumns) {
        if (!inSource.count(name)) continue;
        // The names follow the destination's order, and the same text serves both the INSERT and
        // the SELECT, which keeps each value with its column.
        columns += (columns.empty() ? "" : ", ") + quotedIdentifier(name);
    }
    if (!DAVAssertTrue(!columns.empty(), error, 2, "Received tables without common columns for copy table")) {
        return false;
    }
    return executeSQL("INSERT INTO " + destination + " (" + columns + ") SELECT " + columns + " FROM " + source, error);
}
