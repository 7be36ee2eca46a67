// What an answered upload costs the store: its 100 bundles (about 1 KiB each, the queue's rows)
// removed in one transaction as the uploader removes them, with the log then folded into the file
// and synced (DAVSqliteStore::foldLogIntoFile, which keeps the removal through a power cut or a
// lost log), against the same removal left in the log, and against the plain SQLite C API running
// the same DELETE in WAL mode with synchronous=NORMAL. Each iteration queues the bundles again
// first (not timed), on a file that also holds 10,000 raw events' worth of pages.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/support/Ratio.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "testing/TemporaryFolder.h"

namespace {

// Times the DELETE of freshly queued rows in three setups. Each benchmark fills the queue with
// kQueue, derives the new rowids from sqlite3_last_insert_rowid and only then starts the clock, so
// queueing stays out of the figure. removeAnswered drives both store variants,
// BM_PlainSQLiteRemoval takes the same steps by hand, and the Ratio objects at the end pair the
// benchmarks by name.
constexpr int kBundles = 100;
// The library may call a benchmark function several times, for calibration and for each
// repetition, so the tables may already exist when this runs.
constexpr const char kCreate[] =
    "CREATE TABLE IF NOT EXISTS queue (data BLOB NOT NULL, bundle_end_timestamp REAL NOT NULL, is_realtime INTEGER, "
    "retry_count INTEGER);"
    "CREATE TABLE IF NOT EXISTS filler (data BLOB);"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
    "INSERT INTO filler SELECT randomblob(200) FROM n;";
// The 100 here has to equal kBundles. With 50 rows in an empty queue the last rowid would be 50,
// the computed range -49 to 50, and the store's DELETE would remove 50 rows and fail its count
// check.
constexpr const char kQueue[] =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
    "INSERT INTO queue SELECT randomblob(1000), i, 0, 0 FROM n;";

const std::string& folder() { return vedtest::useScratchContainerForProcess("ved-bench"); }

std::string rowIDCondition() {
    // One placeholder, then kBundles - 1 more, gives parameters 1 to 100, numbered from left to
    // right.
    std::string condition = "rowid IN (?";
    for (int i = 1; i < kBundles; ++i) condition += ",?";
    return condition + ")";
}

// The rowids of the bundles queued last.
foundation::Array queuedIDs(sqlite3* handle) {
    // The rowids are consecutive because a single INSERT added the rows. With last = 100 the range
    // is 1 to 100. Another insert on this connection before this call would shift it.
    const int64_t last = sqlite3_last_insert_rowid(handle);
    foundation::Array ids;
    for (int64_t id = last - kBundles + 1; id <= last; ++id) ids.push_back(foundation::Value(id));
    return ids;
}

void removeAnswered(benchmark::State& state, bool fold) {
    // Each variant has its own file, so the log one leaves behind is not part of the other's work.
    auto store = DAVSqliteStore::create(folder() + (fold ? "/folded.sql" : "/in-log.sql"));
    if (!store || sqlite3_exec(store->sqliteHandle(), kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
    const std::string condition = rowIDCondition();
    for (auto _ : state) {
        if (sqlite3_exec(store->sqliteHandle(), kQueue, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        const foundation::Array ids = queuedIDs(store->sqliteHandle());
        const auto start = std::chrono::steady_clock::now();
        const bool removed = store->performTransaction([&] {
            auto deleted = store->deleteRecordsFromTableWithName("queue", condition, ids, nullptr);
            // An empty result or any count but 100 makes the block return false.
            return deleted && *deleted == kBundles;
        });
        // The fold comes after the transaction and before the clock is read, so its time counts.
        // Without fold, the short circuit skips the call.
        if (!removed || (fold && !store->foldLogIntoFile())) std::abort();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}

void BM_AnsweredUploadFolded(benchmark::State& state) { removeAnswered(state, true); }
BENCHMARK(BM_AnsweredUploadFolded)->Unit(benchmark::kMicrosecond)->UseManualTime()->Repetitions(7);

void BM_AnsweredUploadInLog(benchmark::State& state) { removeAnswered(state, false); }
BENCHMARK(BM_AnsweredUploadInLog)->Unit(benchmark::kMicrosecond)->UseManualTime()->Repetitions(7);

void BM_PlainSQLiteRemoval(benchmark::State& state) {
    sqlite3* handle = nullptr;
    sqlite3_open_v2((folder() + "/plain.sql").c_str(), &handle,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> owned(handle, sqlite3_close);
    // In WAL mode, NORMAL lets a commit return without syncing the log, so this baseline holds no
    // sync per removal.
    if (sqlite3_exec(handle, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr) !=
            SQLITE_OK ||
        sqlite3_exec(handle, kCreate, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::abort();
    }
    const std::string sql = "DELETE FROM queue WHERE " + rowIDCondition();
    sqlite3_stmt* statement = nullptr;
    // Prepared after kCreate, since the table must exist by then, and once for the whole loop, so
    // parsing the SQL is not timed.
    sqlite3_prepare_v3(handle, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    for (auto _ : state) {
        if (sqlite3_exec(handle, kQueue, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        const int64_t last = sqlite3_last_insert_rowid(handle);
        const auto start = std::chrono::steady_clock::now();
        sqlite3_exec(handle, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
        // Parameters count from 1: with last = 100, i = 0 binds rowid 1 to parameter 1 and i = 99
        // binds rowid 100 to parameter 100.
        for (int i = 0; i < kBundles; ++i) sqlite3_bind_int64(statement, i + 1, last - kBundles + 1 + i);
        if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
        // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
        // next iteration depends on this.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (sqlite3_exec(handle, "END TRANSACTION", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Has to come before owned closes the handle, as sqlite3_close refuses a connection with
    // unfinalized statements.
    sqlite3_finalize(statement);
}
BENCHMARK(BM_PlainSQLiteRemoval)->Unit(benchmark::kMicrosecond)->UseManualTime()->Repetitions(7);

const vedbench::Ratio inLog("answered upload's removal (100 bundles), left in the log, vs plain SQLite",
                            "BM_AnsweredUploadInLog", "BM_PlainSQLiteRemoval", 1.5);
const vedbench::Ratio folded("answered upload's removal folded into the file and synced vs plain SQLite",
                             "BM_AnsweredUploadFolded", "BM_PlainSQLiteRemoval", 10);
const vedbench::Ratio foldCost("answered upload's removal folded into the file and synced vs left in the log",
                               "BM_AnsweredUploadFolded", "BM_AnsweredUploadInLog", 10);

}  // namespace
