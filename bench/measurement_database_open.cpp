// Opening the measurement database (the store's integrity check, every table ensured, the
// app-metadata row read) against a plain open doing the same work by hand with the SQLite
// C API: the connection opened alike, "PRAGMA integrity_check", the twelve
// "PRAGMA table_info" and the app-metadata row. The file holds 100,000 raw events of 200
// bytes, 1,000 metadata rows and 100 queued bundles, made by SQL; the open of a fresh,
// empty file is timed too.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/support/Ratio.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVDatabaseSchema.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "testing/TemporaryFolder.h"

namespace {

// Times DAVDatabase::create on a filled file and on one that gets no rows, and the same open
// written out against the SQLite C API. filledPath builds the filled file on its first call, and
// the two benchmarks that need it call it before their loop, so the filling stays out of the
// timing. openDatabase holds the loop for both DAVDatabase cases, while BM_PlainOpen has its own.
// The Ratio at the end pairs the two filled cases by name.
constexpr const char kFilledName[] = "filled.sql";
constexpr const char kEmptyName[] = "empty.sql";

void execute(sqlite3* handle, const char* sql) {
    if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The database file with its tables, then the rows, written by SQL.
const std::string& filledPath() {
    // Built once by the first caller and then shared by the later benchmarks and repetitions; the
    // string is kept until the process ends.
    static const std::string* path = [] {
        vedtest::useScratchContainerForProcess("ved-bench");
        // The returned database is a temporary, dropped at the end of this statement, before the
        // plain handle below opens the same file.
        if (!DAVDatabase::create(kFilledName, nullptr, dispatch::Queue::main())) std::abort();
        auto* made = new std::string(DAVFilePathForDatabaseName(kFilledName));
        sqlite3* handle = nullptr;
        sqlite3_open_v2(made->c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
        // Each event points at an existing metadata row: 1 + i % 1000 stays within 1 to 1000, so i
        // = 999 gives 1000 and i = 1000 gives 1, with 100 events to a row.
        execute(handle,
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                "INSERT INTO raw_events_metadata SELECT i, randomblob(60) FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) "
                "SELECT 'event_' || (i % 40), 1700000000.0 + i, 1 + i % 1000, randomblob(200), 0 FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                "INSERT INTO queue SELECT randomblob(2000), 1700000000.0 + i, 0, 0 FROM n;"
                "COMMIT;");
        sqlite3_close(handle);
        return made;
    }();
    return *path;
}

void openDatabase(benchmark::State& state, const char* name) {
    // Needed here as well because the empty case does not go through filledPath and can be run
    // alone.
    vedtest::useScratchContainerForProcess("ved-bench");
    for (auto _ : state) {
        // The database goes out of scope on each pass, so its release is timed, as sqlite3_close
        // is in BM_PlainOpen.
        auto database = DAVDatabase::create(name, nullptr, dispatch::Queue::main());
        if (!database) std::abort();
        benchmark::DoNotOptimize(database);
    }
}

void BM_DatabaseOpen(benchmark::State& state) {
    filledPath();
    openDatabase(state, kFilledName);
}
BENCHMARK(BM_DatabaseOpen)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_DatabaseOpenEmpty(benchmark::State& state) { openDatabase(state, kEmptyName); }
BENCHMARK(BM_DatabaseOpenEmpty)->Unit(benchmark::kMillisecond)->Repetitions(7);

void BM_PlainOpen(benchmark::State& state) {
    const std::string& path = filledPath();
    for (auto _ : state) {
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                            nullptr) != SQLITE_OK) {
            std::abort();
        }
        sqlite3_stmt* check = nullptr;
        sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &check, nullptr);
        // A sound file gives a single row holding "ok"; otherwise the rows describe problems, so
        // the first row is enough to decide.
        if (sqlite3_step(check) != SQLITE_ROW ||
            std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) != "ok") {
            std::abort();
        }
        sqlite3_finalize(check);
        for (const auto& table : DAVDatabaseTables()) {
            sqlite3_stmt* info = nullptr;
            sqlite3_prepare_v2(handle, ("PRAGMA table_info(" + table.name + ")").c_str(), -1, &info, nullptr);
            while (sqlite3_step(info) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(info, 2));
            sqlite3_finalize(info);
        }
        sqlite3_stmt* metadata = nullptr;
        sqlite3_prepare_v2(handle, "SELECT rowid, * FROM app_metadata WHERE rowid = ?", -1, &metadata, nullptr);
        // Bound as text, yet it matches: comparing with rowid applies integer affinity, which
        // turns "1" into 1.
        sqlite3_bind_text(metadata, 1, "1", 1, SQLITE_STATIC);
        if (sqlite3_step(metadata) != SQLITE_ROW) std::abort();
        benchmark::DoNotOptimize(sqlite3_column_int(metadata, 1));
        sqlite3_finalize(metadata);
        // sqlite3_close refuses with SQLITE_BUSY while statements are open, so each one is
        // finalized before this.
        sqlite3_close(handle);
    }
}
BENCHMARK(BM_PlainOpen)->Unit(benchmark::kMillisecond)->Repetitions(7);

const vedbench::Ratio openRatio("database open at 100,000 raw events vs a plain open", "BM_DatabaseOpen",
                                "BM_PlainOpen", 1.1);

}  // namespace
