// The measurement SQLite store against the SQLite C API running the same statements the
// same way (the same texts, prepared, bound, stepped and cached as the store does it), on
// files in one temporary folder:
//   - 10,000 upserts in one transaction (each statement prepared for one use);
//   - 10,000 keyed increases in one transaction (the column's type looked up through the
//     cached table-info pragma, then the cached UPDATE);
//   - reading 10,000 rows into row dictionaries.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Ratio.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "testing/TemporaryFolder.h"

namespace {

// One count drives the seeding, the timed loops and the checks on rows read, so keys 0 to 9,999
// are present before timing starts: each upsert replaces a row and each increase finds its row.
constexpr int kRows = 10000;
constexpr const char kCreateProbe[] =
    "CREATE TABLE IF NOT EXISTS probe (k INTEGER PRIMARY KEY, v TEXT NOT NULL, t REAL NOT NULL)";
constexpr const char kCreateCounters[] =
    "CREATE TABLE IF NOT EXISTS counters (k INTEGER PRIMARY KEY, n INTEGER NOT NULL)";
// The store walks a record's keys in order: k, t, v.
constexpr const char kUpsert[] = "INSERT OR REPLACE INTO probe (k, t, v) VALUES (?, ?, ?);";
constexpr const char kTableInfo[] = "PRAGMA table_info(counters)";
constexpr const char kIncrease[] = "UPDATE counters SET n = n + 1 WHERE k = ?";
constexpr const char kSelect[] = "SELECT k, v, t FROM probe";

const std::string& folder() { return vedtest::useScratchContainerForProcess("ved-bench"); }

std::string text(int i) { return "row " + std::to_string(i); }

// Seeds both tables over the given connection, for key 3 with probe (3, 'row 3', 3.5) and counters
// (3, 0). IF NOT EXISTS and OR REPLACE let it run again on a file that already holds these rows,
// which also sets the counters back to 0. The single transaction spares a commit per row.
void fill(sqlite3* handle) {
    sqlite3_exec(handle, kCreateProbe, nullptr, nullptr, nullptr);
    sqlite3_exec(handle, kCreateCounters, nullptr, nullptr, nullptr);
    sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr);
    for (int i = 0; i < kRows; ++i) {
        // With no column list the values follow the table's own order, k, v, t, unlike kUpsert,
        // which names k, t, v. One sqlite3_exec call runs both statements in the string.
        const std::string row = "INSERT OR REPLACE INTO probe VALUES (" + std::to_string(i) + ", '" + text(i) + "', " +
                                std::to_string(i + 0.5) + "); INSERT OR REPLACE INTO counters VALUES (" +
                                std::to_string(i) + ", 0);";
        sqlite3_exec(handle, row.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
}

// Seeds through the store's own connection, so both sides start from the same rows; callers do
// this before their timed loop.
std::shared_ptr<DAVSqliteStore> storeOn(const std::string& name) {
    auto store = DAVSqliteStore::create(folder() + "/" + name);
    if (!store) std::abort();
    fill(store->sqliteHandle());
    return store;
}

// The raw side's connection, opened as the store opens its file.
struct RawDatabase {
    explicit RawDatabase(const std::string& name) {
        sqlite3_open_v2((folder() + "/" + name).c_str(), &handle,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        fill(handle);
    }
    // Statements go first: sqlite3_close refuses with SQLITE_BUSY while any prepared statement is
    // left, and the connection would stay open.
    ~RawDatabase() {
        for (auto* statement : cached) sqlite3_finalize(statement);
        sqlite3_close(handle);
    }
    // The caller owns the result and must finalize it, unless it came through cache(). The -1
    // makes SQLite read the text up to its terminating zero.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v3(handle, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        return statement;
    }
    // The destructor finalizes what is kept here, so callers only reset these statements between
    // uses.
    sqlite3_stmt* cache(const char* sql) {
        cached.push_back(prepare(sql));
        return cached.back();
    }
    sqlite3* handle = nullptr;
    std::vector<sqlite3_stmt*> cached;
};

void BM_StoreUpserts(benchmark::State& state) {
    auto store = storeOn("store-upserts.sql");
    for (auto _ : state) {
        // A failed upsert leaves the loop at once by returning false, and a false result from the
        // transaction aborts the process rather than letting a partial run be timed.
        bool written = store->performTransaction([&] {
            for (int i = 0; i < kRows; ++i) {
                DAVSqliteStore::Record record{
                    {"k", foundation::Value(i)}, {"v", foundation::Value(text(i))}, {"t", foundation::Value(i + 0.5)}};
                if (!store->upsertRecord(record, "probe", nullptr)) return false;
            }
            return true;
        });
        if (!written) std::abort();
    }
}
BENCHMARK(BM_StoreUpserts)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_RawUpserts(benchmark::State& state) {
    RawDatabase database("raw-upserts.sql");
    for (auto _ : state) {
        sqlite3_exec(database.handle, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const std::string value = text(i);
            // Prepared afresh for each row and finalized below, since the upsert case measures
            // statements made for one use; caching it here would make the raw side do less work.
            sqlite3_stmt* statement = database.prepare(kUpsert);
            sqlite3_clear_bindings(statement);
            // Parameters are numbered from 1 in the order kUpsert names them, so key 3 binds 3,
            // then 3.5, then "row 3".
            sqlite3_bind_int64(statement, 1, i);
            sqlite3_bind_double(statement, 2, i + 0.5);
            sqlite3_bind_text(statement, 3, value.data(), int(value.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
            sqlite3_finalize(statement);
        }
        sqlite3_exec(database.handle, "END TRANSACTION", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_RawUpserts)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_StoreIncreases(benchmark::State& state) {
    auto store = storeOn("store-increases.sql");
    for (auto _ : state) {
        bool written = store->performTransaction([&] {
            for (int i = 0; i < kRows; ++i) {
                if (!store->increaseColumn("n", 1, "counters", "k = ?", {foundation::Value(i)}, nullptr)) return false;
            }
            return true;
        });
        if (!written) std::abort();
    }
}
BENCHMARK(BM_StoreIncreases)->Unit(benchmark::kMillisecond)->Repetitions(7);

// Both statements are prepared once, before timing, so the loop pays only for stepping, binding
// and resetting them.
void BM_RawIncreases(benchmark::State& state) {
    RawDatabase database("raw-increases.sql");
    sqlite3_stmt* tableInfo = database.cache(kTableInfo);
    sqlite3_stmt* increase = database.cache(kIncrease);
    for (auto _ : state) {
        sqlite3_exec(database.handle, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        for (int i = 0; i < kRows; ++i) {
            bool integer = false;
            while (sqlite3_step(tableInfo) == SQLITE_ROW) {
                std::string name(reinterpret_cast<const char*>(sqlite3_column_text(tableInfo, 1)));
                std::string type(reinterpret_cast<const char*>(sqlite3_column_text(tableInfo, 2)));
                if (name == "n") integer = type == "INTEGER";
            }
            // A reset rewinds the statement for the next key but keeps its bindings, hence the
            // separate clear.
            sqlite3_reset(tableInfo);
            sqlite3_clear_bindings(tableInfo);
            if (!integer) std::abort();
            sqlite3_clear_bindings(increase);
            sqlite3_bind_int64(increase, 1, i);
            if (sqlite3_step(increase) != SQLITE_DONE) std::abort();
            // Must come before the next key is bound: SQLite rejects a bind on a statement that
            // has been stepped and not reset.
            sqlite3_reset(increase);
            sqlite3_clear_bindings(increase);
        }
        sqlite3_exec(database.handle, "END TRANSACTION", nullptr, nullptr, nullptr);
    }
}
BENCHMARK(BM_RawIncreases)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_StoreRecords(benchmark::State& state) {
    auto store = storeOn("store-records.sql");
    for (auto _ : state) {
        auto rows = store->recordsForQuery(kSelect, {}, nullptr);
        if (!rows || rows->size() != kRows) std::abort();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_StoreRecords)->Unit(benchmark::kMillisecond)->Repetitions(7);

// Builds the same kind of result as the store's query, a vector of dictionaries keyed by column
// name, so the comparison covers the cost of the containers too.
void BM_RawRecords(benchmark::State& state) {
    RawDatabase database("raw-records.sql");
    sqlite3_stmt* select = database.cache(kSelect);
    for (auto _ : state) {
        std::vector<foundation::Dictionary> rows;
        const int columns = sqlite3_column_count(select);
        while (sqlite3_step(select) == SQLITE_ROW) {
            foundation::Dictionary row;
            for (int column = 0; column < columns; ++column) {
                const char* name = sqlite3_column_name(select, column);
                // Chosen by each value's stored type: k takes the integer case, t the float case
                // and v the default. Both tables' columns reject nulls or are integer keys, so the
                // default only meets text here.
                switch (sqlite3_column_type(select, column)) {
                    case SQLITE_INTEGER:
                        row.insert_or_assign(name, foundation::Value(int64_t(sqlite3_column_int64(select, column))));
                        break;
                    case SQLITE_FLOAT:
                        row.insert_or_assign(name, foundation::Value(sqlite3_column_double(select, column)));
                        break;
                    default:
                        row.insert_or_assign(
                            name, foundation::Value(
                                      std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, column)),
                                                  size_t(sqlite3_column_bytes(select, column)))));
                }
            }
            rows.push_back(std::move(row));
        }
        // Rewinds the cached query so that the next iteration reads from the first row again.
        sqlite3_reset(select);
        sqlite3_clear_bindings(select);
        if (rows.size() != kRows) std::abort();
        benchmark::DoNotOptimize(rows);
    }
}
BENCHMARK(BM_RawRecords)->Unit(benchmark::kMillisecond)->Repetitions(7);

// The names must match the benchmark functions registered above, so renaming one means changing
// its string here as well.
const vedbench::Ratio upserts("store: 10,000 upserts in one transaction vs the C API", "BM_StoreUpserts",
                              "BM_RawUpserts", 1.2);
const vedbench::Ratio increases("store: 10,000 keyed increases in one transaction vs the C API", "BM_StoreIncreases",
                                "BM_RawIncreases", 1.2);
const vedbench::Ratio records("store: 10,000 rows read into dictionaries vs the C API", "BM_StoreRecords",
                              "BM_RawRecords", 1.2);

}  // namespace
