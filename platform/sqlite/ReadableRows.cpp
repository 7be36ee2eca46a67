#include "platform/sqlite/ReadableRows.h"

#include <algorithm>
#include <limits>
#include <memory>

#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/ReadThrough.h"

namespace sqlite {

namespace {

struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
};
using Connection = std::unique_ptr<sqlite3, Closer>;

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// A read the disk failed, as SQLite answers it (or damage, which only that read tells apart).
bool isPageNotRead(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// What a read the disk may have failed answers, read again where it did (at once, then after the
// wait), as every read of the process is: `read` sets `code`, and answers nothing where it failed.
template <class Read>
auto readAgainWhereFailed(int* code, Read read) {
    auto result = read();
    for (int attempt = 2; !result && isPageNotRead(*code) && attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitBeforeReadTry(attempt);
        result = read();
    }
    return result;
}

std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string answerOf(sqlite3* connection, int code) {
    return std::to_string(code) + " " + (connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code));
}

Statement prepare(sqlite3* connection, const std::string& sql, int* code) {
    sqlite3_stmt* statement = nullptr;
    *code = sqlite3_prepare_v2(connection, sql.c_str(), -1, &statement, nullptr);
    return Statement(statement);
}

// The table's columns as its schema names them; nothing, with the code, where it cannot be read.
std::optional<std::vector<std::string>> columnsOf(sqlite3* connection, const std::string& table, int* code) {
    Statement info = prepare(connection, "PRAGMA table_info(" + quoted(table) + ")", code);
    if (*code != SQLITE_OK) return std::nullopt;
    std::vector<std::string> columns;
    while ((*code = sqlite3_step(info.get())) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(info.get(), 1);
        columns.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
    }
    if (*code != SQLITE_DONE) return std::nullopt;
    *code = SQLITE_OK;
    return columns;
}

// One table's scan: the statement that reads from a rowid on, and the one that writes a row.
class TableScan {
public:
    TableScan(sqlite3* source, sqlite3* target, TableCopy& copy) : source_(source), target_(target), copy_(copy) {}

    void run() {
        int code = SQLITE_OK;
        auto columns = readAgainWhereFailed(&code, [&] { return columnsOf(source_, copy_.table, &code); });
        if (!columns || columns->empty()) {
            if (isPageNotRead(code) || code == SQLITE_OK) {
                copy_.readAtAll = false;
                copy_.unread.push_back({});
            } else {
                copy_.failure = "the columns of " + copy_.table + ": " + answerOf(source_, code);
            }
            return;
        }
        std::string names;
        std::string values;
        for (const auto& column : *columns) {
            names += ", " + quoted(column);
            values += ", ?";
        }
        read_ = readAgainWhereFailed(&code, [&] {
            return prepare(source_,
                           "SELECT rowid" + names + " FROM " + quoted(copy_.table) +
                               " NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid",
                           &code);
        });
        if (code == SQLITE_ERROR && !hasRowid()) {
            // Made without rowids: read in the table's own order, a failed read resumed past the
            // rows already taken; the rows after one that keeps failing cannot be told apart.
            copy_.byRowid = false;
            const std::string plain = "SELECT " + names.substr(2) + " FROM " + quoted(copy_.table);
            read_ = prepare(source_, plain + " LIMIT -1 OFFSET ?1", &code);
        }
        if (code != SQLITE_OK) {
            if (isPageNotRead(code)) {
                copy_.readAtAll = false;
                copy_.unread.push_back({});
            } else {
                copy_.failure = "reading " + copy_.table + ": " + answerOf(source_, code);
            }
            return;
        }
        write_ = copy_.byRowid
                     ? prepare(target_,
                               "INSERT INTO " + quoted(copy_.table) + " (rowid" + names + ") VALUES (?" + values + ")",
                               &code)
                     : prepare(target_,
                               "INSERT INTO " + quoted(copy_.table) + " (" + names.substr(2) + ") VALUES (" +
                                   values.substr(2) + ")",
                               &code);
        if (code != SQLITE_OK) {
            copy_.failure = "writing " + copy_.table + ": " + answerOf(target_, code);
            return;
        }
        columnCount_ = int(columns->size()) + (copy_.byRowid ? 1 : 0);
        if (copy_.byRowid) {
            scan();
        } else {
            scanInOrder();
        }
        if (copy_.failure.empty() && copy_.copied == 0 && copy_.refused == 0 && !copy_.unread.empty() &&
            !copy_.unread.front().after && !copy_.unread.back().before) {
            copy_.readAtAll = false;
        }
    }

private:
    enum class Step { Row, End, PageNotRead, Failed };

    Step stepFrom(int64_t rowid, bool restart) {
        if (restart) {
            sqlite3_reset(read_.get());
            sqlite3_bind_int64(read_.get(), 1, rowid);
        }
        const int code = sqlite3_step(read_.get());
        if (code == SQLITE_ROW) return Step::Row;
        if (code == SQLITE_DONE) return Step::End;
        if (isPageNotRead(code)) return Step::PageNotRead;
        copy_.failure = "reading " + copy_.table + ": " + answerOf(source_, code);
        return Step::Failed;
    }

    // A step of the scan, read again from `rowid` (a row or, without rowids, how many were taken)
    // where it failed, as every read of the process is: only a read that keeps failing costs rows.
    Step readFrom(int64_t rowid, bool restart) {
        Step step = stepFrom(rowid, restart);
        for (int attempt = 2; step == Step::PageNotRead && attempt <= foundation::kReadTries; ++attempt) {
            foundation::waitBeforeReadTry(attempt);
            step = stepFrom(rowid, true);
        }
        return step;
    }

    bool hasRowid() {
        int code = SQLITE_OK;
        return bool(prepare(source_, "SELECT rowid FROM " + quoted(copy_.table) + " LIMIT 0", &code));
    }

    // Whether a row at or after `rowid` reads, or none is there; a failure that is no page's is
    // said in copy_.failure and answers false too.
    bool readsFrom(int64_t rowid) {
        const Step step = readFrom(rowid, true);
        return step == Step::Row || step == Step::End;
    }

    // The first rowid after `failed` (whose read failed) from which the scan reads again, or
    // nothing when no later rowid does.
    std::optional<int64_t> nextReadable(int64_t failed) {
        constexpr int64_t kLast = std::numeric_limits<int64_t>::max();
        // Distances counted unsigned: from the smallest rowid to the largest is more than int64_t holds.
        const uint64_t room = uint64_t(kLast) - uint64_t(failed);
        uint64_t below = 0;  // known not to read at failed + below
        uint64_t above = 0;  // known to read at failed + above (0: none yet)
        for (uint64_t step = 1; above == 0; step *= 2) {
            const uint64_t at = step >= room - below ? room : below + step;
            if (readsFrom(int64_t(uint64_t(failed) + at))) {
                above = at;
            } else {
                if (!copy_.failure.empty() || at == room) return std::nullopt;
                below = at;
            }
        }
        while (above - below > 1) {
            const uint64_t middle = below + (above - below) / 2;
            if (readsFrom(int64_t(uint64_t(failed) + middle))) {
                above = middle;
            } else {
                if (!copy_.failure.empty()) return std::nullopt;
                below = middle;
            }
        }
        return int64_t(uint64_t(failed) + above);
    }

    void scan() {
        std::optional<int64_t> last;
        int64_t from = std::numeric_limits<int64_t>::min();
        bool restart = true;
        for (;;) {
            const Step step = readFrom(from, restart);
            restart = false;
            if (step == Step::End || step == Step::Failed) return;
            if (step == Step::Row) {
                const int64_t rowid = sqlite3_column_int64(read_.get(), 0);
                if (!copy_.unread.empty() && !copy_.unread.back().before) copy_.unread.back().before = rowid;
                if (!write()) return;
                last = rowid;
                if (rowid == std::numeric_limits<int64_t>::max()) return;
                from = rowid + 1;
                continue;
            }
            copy_.unread.push_back({last, std::nullopt});
            auto next = nextReadable(from);
            if (!next) return;
            from = *next;
            restart = true;
        }
    }

    void scanInOrder() {
        int64_t taken = 0;
        bool restart = true;
        for (;;) {
            const Step step = readFrom(taken, restart);
            restart = false;
            if (step == Step::End || step == Step::Failed) return;
            if (step == Step::PageNotRead) {
                copy_.unread.push_back({taken > 0 ? std::optional<int64_t>(taken) : std::nullopt, std::nullopt});
                return;
            }
            if (!write()) return;
            ++taken;
        }
    }

    bool write() {
        sqlite3_reset(write_.get());
        for (int column = 0; column < columnCount_; ++column) {
            sqlite3_bind_value(write_.get(), column + 1, sqlite3_column_value(read_.get(), column));
        }
        const int code = sqlite3_step(write_.get());
        sqlite3_reset(write_.get());
        if (code == SQLITE_DONE) {
            ++copy_.copied;
            return true;
        }
        if ((code & 0xff) == SQLITE_CONSTRAINT) {
            ++copy_.refused;
            return true;
        }
        copy_.failure = "writing " + copy_.table + ": " + answerOf(target_, code);
        return false;
    }

    sqlite3* source_;
    sqlite3* target_;
    TableCopy& copy_;
    Statement read_;
    Statement write_;
    int columnCount_ = 0;
};

struct SchemaEntry {
    std::string type;
    std::string name;
    std::string sql;
};

bool execute(sqlite3* connection, const std::string& sql, std::string* failure) {
    char* message = nullptr;
    const int code = sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) *failure = std::to_string(code) + " " + (message ? message : sqlite3_errstr(code));
    sqlite3_free(message);
    return code == SQLITE_OK;
}

// The source's schema: its tables, indexes, triggers and views, in its order. Nothing, with the
// code, where it cannot be read.
std::optional<std::vector<SchemaEntry>> schemaOf(sqlite3* source, int* code) {
    Statement read = prepare(
        source,
        "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
        code);
    std::vector<SchemaEntry> schema;
    while (*code == SQLITE_OK || *code == SQLITE_ROW) {
        *code = sqlite3_step(read.get());
        if (*code != SQLITE_ROW) break;
        auto text = [&](int column) {
            const unsigned char* value = sqlite3_column_text(read.get(), column);
            return std::string(value ? reinterpret_cast<const char*>(value) : "");
        };
        schema.push_back({text(0), text(1), text(2)});
    }
    if (*code != SQLITE_DONE) return std::nullopt;
    return schema;
}

// Whether a read the copy of `table` could not make, the first of each run it lost, reads now.
bool readsNow(sqlite3* source, const TableCopy& table) {
    int code = SQLITE_OK;
    Statement read = prepare(
        source,
        table.byRowid ? "SELECT rowid FROM " + quoted(table.table) + " NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid"
                      : "SELECT 1 FROM " + quoted(table.table) + " LIMIT -1 OFFSET ?1",
        &code);
    if (code != SQLITE_OK) return false;
    for (const auto& run : table.unread) {
        sqlite3_reset(read.get());
        const int64_t from =
            table.byRowid ? (run.after ? *run.after + 1 : std::numeric_limits<int64_t>::min()) : run.after.value_or(0);
        sqlite3_bind_int64(read.get(), 1, from);
        if (sqlite3_step(read.get()) != SQLITE_ROW) continue;
        if (!table.byRowid || !run.before || sqlite3_column_int64(read.get(), 0) < *run.before) return true;
    }
    return false;
}

// Whether a read the copy could not make reads now: its schema's, or the first of a run of rows.
bool readsNowWhereItFailed(sqlite3* source, const DatabaseCopy& copy) {
    if (!copy.schemaRead) {
        int code = SQLITE_OK;
        return bool(schemaOf(source, &code));
    }
    return std::any_of(copy.tables.begin(), copy.tables.end(),
                       [&](const TableCopy& table) { return readsNow(source, table); });
}

// The file at `path` opened as the copy reads it, with its log, writing nothing to either; its
// close folds nothing into the file.
Connection openToRead(const std::string& path) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    Connection connection(opened);
    if (result != SQLITE_OK) return nullptr;
    (void)sqlite3_db_config(opened, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    (void)sqlite3_exec(opened, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    return connection;
}

}  // namespace

TableCopy copyReadableRows(sqlite3* source, sqlite3* target, const std::string& table) {
    TableCopy copy;
    copy.table = table;
    TableScan(source, target, copy).run();
    return copy;
}

DatabaseCopy copyReadableDatabase(sqlite3* source, sqlite3* target) {
    DatabaseCopy copy;
    int code = SQLITE_OK;
    auto schema = readAgainWhereFailed(&code, [&] { return schemaOf(source, &code); });
    if (!schema) {
        if (isPageNotRead(code)) {
            copy.schemaRead = false;
        } else {
            copy.failure = "the schema: " + answerOf(source, code);
        }
        return copy;
    }
    // Tables first, their rows, then what is built over them: an index made after the rows is
    // built once, and a trigger made after them does not run for each.
    for (const auto& entry : *schema) {
        if (entry.type != "table") continue;
        if (!execute(target, entry.sql, &copy.failure)) return copy;
    }
    for (const auto& entry : *schema) {
        if (entry.type != "table") continue;
        copy.tables.push_back(copyReadableRows(source, target, entry.name));
        if (!copy.tables.back().failure.empty()) {
            copy.failure = copy.tables.back().failure;
            return copy;
        }
    }
    for (const auto& entry : *schema) {
        if (entry.type == "table") continue;
        if (!execute(target, entry.sql, &copy.failure)) return copy;
    }
    // What could not be read is read once more, after the wait, once the rest was read: a
    // device's outage of a moment is over by then, where the reads again at once fell inside it.
    if (copy.lostAny()) {
        foundation::waitToReadAgain();
        copy.readsCameBack = readsNowWhereItFailed(source, copy);
    }
    return copy;
}

bool isVerdictOnFile(const DatabaseCopy& copy, const std::string& sourcePath) {
    if (!copy.lostAny()) return true;
    if (copy.readsCameBack) return false;
    prepareLibrary();
    // Where no read of the file nor of its log succeeds, the device fails, not the file.
    if (!readThrough(sourcePath, SQLITE_OPEN_MAIN_DB).anyRead &&
        !readThrough(sourcePath + "-wal", SQLITE_OPEN_WAL).anyRead) {
        return false;
    }
    // Past the read-through's waits, an outage of a moment is over: what the copy could not read
    // is read once more, and what still cannot be read is the file's.
    const Connection source = openToRead(sourcePath);
    return !source || !readsNowWhereItFailed(source.get(), copy);
}

int64_t DatabaseCopy::copied() const {
    int64_t rows = 0;
    for (const auto& table : tables) rows += table.copied;
    return rows;
}

bool DatabaseCopy::lostAny() const {
    if (!schemaRead) return true;
    for (const auto& table : tables) {
        if (!table.unread.empty() || table.refused > 0) return true;
    }
    return false;
}

std::string describeCopy(const DatabaseCopy& copy) {
    if (!copy.schemaRead) return "the schema could not be read: no row copied";
    if (!copy.lostAny()) return "every row copied (" + std::to_string(copy.copied()) + ")";
    std::string text;
    for (const auto& table : copy.tables) {
        if (table.unread.empty() && table.refused == 0) continue;
        if (!text.empty()) text += "; ";
        text += table.table + ": ";
        if (!table.readAtAll) {
            text += "not read";
            continue;
        }
        text += std::to_string(table.copied) + " rows copied";
        if (!table.byRowid) {
            text += ", the rest not read (no rowids to read past them)";
            if (table.refused > 0) text += ", " + std::to_string(table.refused) + " refused";
            continue;
        }
        for (const auto& run : table.unread) {
            text += ", none read ";
            if (run.after && run.before) {
                text += "between rowids " + std::to_string(*run.after) + " and " + std::to_string(*run.before);
            } else if (run.after) {
                text += "after rowid " + std::to_string(*run.after);
            } else if (run.before) {
                text += "before rowid " + std::to_string(*run.before);
            } else {
                text += "at all";
            }
        }
        if (table.refused > 0) text += ", " + std::to_string(table.refused) + " refused";
    }
    return text + " (" + std::to_string(copy.copied()) + " rows copied in all)";
}

}  // namespace sqlite
