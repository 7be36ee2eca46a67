// The engine's event intake from logEvent to the stored raw event (the front checks, the
// three transactions of lifetime value, daily counts and storage, the upload schedule's
// update), in batches of events handed over at once and waited for on the worker queue;
// and the same from the public entry (logEventWithName of the public interface, through the
// analytics layer's timestamp queue, gate and serial queue to the engine) on the engine that
// the core's configure started; both against the plain SQLite C API
// running the same statements with the same bytes (three BEGIN EXCLUSIVE / END per event,
// prepared once) on a database of the same schema, journal mode and synchronous level.
// Both run with 0, 10,000 and 100,000 raw events stored under the default limit of
// 100,000 (at the top each event pushes the oldest out): the cost per event must not grow.
// And the intake against what a plain durable store does per event: one INSERT of the same
// row in its own transaction, in write-ahead-logging mode with synchronous=FULL (a disk flush
// per commit), in the same folder; in wall time, and in the process's CPU time.
// And the logging call itself, as the caller's thread spends it (the record appended to the
// intake log and the call handed on), against one write(2) of the same record's bytes to a
// file in the same folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "bench/support/Ratio.h"
#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeRecord.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/interface/ZOROzaredide.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "measurement/wire/DAVPBSetting.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"
#include "testing/TemporaryFolder.h"

namespace {

using foundation::Value;

constexpr const char kAppID[] = "1:1234:ios:abcd";
constexpr int kBatch = 10;

void check(bool condition) {
    if (!condition) std::abort();
}

// Runs the block on the worker queue and waits for it, and so for everything queued before it.
void onWorker(const std::shared_ptr<DAVMeasurement>& engine, const std::function<void()>& block) {
    engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", block);
}

void execute(const std::shared_ptr<DAVMeasurement>& engine, const std::string& sql) {
    onWorker(engine, [&] { check(engine->database()->sqliteStore()->executeSQL(sql, nullptr)); });
}

std::shared_ptr<DAVPBMeasurementConfig> limitsAsHighAsTheyGo() {
    auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
    NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, Value(kAppID));
    foundation::Array settings;
    for (const char* name : {"measurement.upload.max_events_per_day", "measurement.upload.max_public_events_per_day"}) {
        auto setting = DAVPBSetting::initWithMessageInfo(nullptr);
        NANOSetString(setting, DAVPBSetting::name, Value(name));
        NANOSetString(setting, DAVPBSetting::value, Value("1000000"));
        settings.push_back(NANOMessageValue(setting));
    }
    NANOSetArray(config, DAVPBMeasurementConfig::settings, settings);
    return config;
}

// The engine the core's configure started through the public interface, one stored event
// kept as the template of the fills.
std::shared_ptr<DAVMeasurement>& engine() {
    static auto* made = [] {
        const std::string bundle = vedtest::useScratchContainerForProcess("ved-bench") + "/bundle";
        // Each event schedules an upload; the runs it leads to stay on loopback, where
        // nothing listens.
        ::setenv(kDAVMeasurementServiceURLVariable, "http://127.0.0.1:9", 1);
        std::filesystem::create_directories(bundle);
        check(foundation::FileManager::writeDictionary(bundle + "/Info.plist",
                                                       {{"CFBundleIdentifier", Value("com.example.bench")}}));
        check(foundation::FileManager::writeDictionary(bundle + "/VazuruService-Info.plist",
                                                       {{"VAZURU_APP_ID", Value(kAppID)},
                                                        {"BUNDLE_ID", Value("com.example.bench")},
                                                        {"VUR_SENDER_ID", Value("1234")}}));
        setenv("VED_BUNDLE", bundle.c_str(), 1);
        VAVIze::configure();
        check(foundation::RunLoop::main().runUntil([] { return DAVMeasurement::hasSharedInstance(); }, 60));
        auto engine = DAVMeasurement::sharedInstance();
        // The set-up may ask the main thread (the vendor ID), which keeps its loop running.
        bool ready = false;
        engine->scheduler()->scheduleOnWorkerQueueBlockID("bench", [&ready] { ready = true; });
        check(foundation::RunLoop::main().runUntil([&ready] { return ready; }, 60) && engine->isEnabled());
        (void)engine->identity()->identifierForVendor();  // read here once, kept for the worker
        onWorker(engine,
                 [] { check(DAVMeasurement::remoteConfig()->updateMeasurementConfig(limitsAsHighAsTheyGo())); });
        engine->logEvent(
            {DAVEvent::initWithOrigin(Value("app"), true, Value("level_up"), foundation::Clock::current()->now(), 0,
                                      {{"n", Value(int64_t(0))}})});
        execute(engine, "CREATE TEMP TABLE template AS SELECT * FROM raw_events LIMIT 1");
        return new std::shared_ptr<DAVMeasurement>(engine);
    }();
    return *made;
}

// The raw events become `stored` copies of the template, and the day's counts start over.
void fill(const std::shared_ptr<DAVMeasurement>& engine, int64_t stored) {
    execute(engine, "DELETE FROM raw_events");
    if (stored > 0) {
        execute(engine, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(stored) + ") INSERT INTO raw_events SELECT template.* FROM template, n");
    }
    execute(engine, "UPDATE app_metadata SET daily_events_count = 0, daily_public_events_count = 0");
}

void logBatches(benchmark::State& state, int64_t stored) {
    auto& engine = ::engine();
    fill(engine, stored);
    int64_t next = 0;
    for (auto _ : state) {
        const double now = foundation::Clock::current()->now();
        for (int i = 0; i < kBatch; ++i) {
            engine->logEvent(
                {DAVEvent::initWithOrigin(Value("app"), true, Value("level_up"), now, 0, {{"n", Value(next++)}})});
        }
        onWorker(engine, [] {});
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The batch through the public entry, waited for behind the analytics layer's gate and
// serial queue (which hand each event to the engine) and then the worker queue.
void logPublicBatches(benchmark::State& state, int64_t stored) {
    auto& engine = ::engine();
    fill(engine, stored);
    int64_t next = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) ZOROzaredide::logEventWithName("level_up", {{"n", Value(next++)}});
        std::promise<void> stored;
        ZOROzaredide::queueOperationWithBlock([&engine, &stored] {
            engine->scheduler()->scheduleOnWorkerQueueBlockID("bench", [&stored] { stored.set_value(); });
        });
        stored.get_future().wait();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The baseline: the intake's statements on a database of the same schema, straight through
// the C API with every statement prepared once.
struct PlainRoad {
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
    sqlite3_stmt *begin, *end, *selectAppMetadata, *countAppMetadata, *updateDailyCounts, *selectAggregates,
        *selectProperties, *selectMetadata, *selectCount, *deleteOldest, *insertRawEvent;
    std::vector<uint8_t> data;
    int64_t fingerprint = 0;
    int32_t eventsCount = 0;

    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK);
        statements.push_back(statement);
        return statement;
    }
    static void run(sqlite3_stmt* statement) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                benchmark::DoNotOptimize(sqlite3_column_value(statement, column));
            }
        }
        check(sqlite3_reset(statement) == SQLITE_OK);
    }

    void storeEvent(double now) {
        run(begin);
        run(end);

        run(begin);
        sqlite3_bind_int64(selectAppMetadata, 1, 1);
        run(selectAppMetadata);
        sqlite3_bind_int64(countAppMetadata, 1, 1);
        run(countAppMetadata);
        const int64_t values[] = {0, 0, ++eventsCount, eventsCount, 0, 20000, 1};
        for (int i = 0; i < 7; ++i) sqlite3_bind_int64(updateDailyCounts, i + 1, values[i]);
        run(updateDailyCounts);
        run(end);

        run(begin);
        sqlite3_bind_text(selectAggregates, 1, "level_up", -1, SQLITE_STATIC);
        run(selectAggregates);
        run(selectProperties);
        sqlite3_bind_int64(selectMetadata, 1, fingerprint);
        run(selectMetadata);
        int64_t count = 0;
        if (sqlite3_step(selectCount) == SQLITE_ROW) count = sqlite3_column_int64(selectCount, 0);
        check(sqlite3_reset(selectCount) == SQLITE_OK);
        if (count >= 100000) {
            sqlite3_bind_int64(deleteOldest, 1, count - 99999);
            run(deleteOldest);
        }
        sqlite3_bind_blob(insertRawEvent, 1, data.data(), int(data.size()), SQLITE_STATIC);
        sqlite3_bind_int64(insertRawEvent, 2, 0);
        sqlite3_bind_int64(insertRawEvent, 3, fingerprint);
        sqlite3_bind_text(insertRawEvent, 4, "level_up", -1, SQLITE_STATIC);
        sqlite3_bind_double(insertRawEvent, 5, now);
        run(insertRawEvent);
        run(end);
    }
};

PlainRoad& plainRoad() {
    static auto* road = [] {
        auto& engine = ::engine();
        auto* made = new PlainRoad;
        std::string journalMode;
        int64_t synchronous = 0;
        onWorker(engine, [&] {
            auto database = engine->database();
            sqlite3* handle = database->sqliteStore()->sqliteHandle();
            sqlite3_stmt* statement = nullptr;
            check(sqlite3_prepare_v2(handle, "SELECT data, metadata_fingerprint FROM template", -1, &statement,
                                     nullptr) == SQLITE_OK &&
                  sqlite3_step(statement) == SQLITE_ROW);
            auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
            made->data.assign(bytes, bytes + sqlite3_column_bytes(statement, 0));
            made->fingerprint = sqlite3_column_int64(statement, 1);
            sqlite3_finalize(statement);
            check(sqlite3_prepare_v2(handle, "PRAGMA journal_mode", -1, &statement, nullptr) == SQLITE_OK &&
                  sqlite3_step(statement) == SQLITE_ROW);
            journalMode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
            check(sqlite3_prepare_v2(handle, "PRAGMA synchronous", -1, &statement, nullptr) == SQLITE_OK &&
                  sqlite3_step(statement) == SQLITE_ROW);
            synchronous = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
        });
        // The same schema, made by the database itself, then left to the C API alone.
        check(DAVDatabase::create("plain-intake.sql", nullptr, dispatch::Queue::main()) != nullptr);
        check(sqlite3_open_v2(DAVFilePathForDatabaseName("plain-intake.sql").c_str(), &made->db, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK);
        const std::string pragmas =
            "PRAGMA journal_mode = " + journalMode + "; PRAGMA synchronous = " + std::to_string(synchronous) + ";";
        check(sqlite3_exec(made->db, pragmas.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK);
        made->begin = made->prepare("BEGIN EXCLUSIVE TRANSACTION");
        made->end = made->prepare("END TRANSACTION");
        made->selectAppMetadata = made->prepare("SELECT rowid, * FROM app_metadata WHERE rowid = ?");
        made->countAppMetadata = made->prepare("SELECT count(1) FROM app_metadata WHERE rowid=?");
        made->updateDailyCounts = made->prepare(
            "UPDATE app_metadata SET daily_conversions_count=?,daily_error_events_count=?,daily_events_count=?,"
            "daily_public_events_count=?,daily_real_time_conversion_events_count=?,day=? WHERE rowid=?");
        made->selectAggregates = made->prepare("SELECT rowid, * FROM events WHERE name = ?");
        made->selectProperties = made->prepare("SELECT rowid, * FROM user_attributes ORDER BY rowid LIMIT 1000");
        made->selectMetadata = made->prepare("SELECT rowid, * FROM raw_events_metadata WHERE metadata_fingerprint = ?");
        made->selectCount = made->prepare("SELECT count FROM raw_events_count");
        made->deleteOldest = made->prepare(
            "DELETE FROM raw_events WHERE rowid IN (SELECT rowid FROM raw_events ORDER BY rowid ASC LIMIT ?)");
        made->insertRawEvent = made->prepare(
            "INSERT OR REPLACE INTO raw_events (data, is_realtime, metadata_fingerprint, name, timestamp) VALUES (?, "
            "?, "
            "?, ?, ?);");
        return made;
    }();
    return *road;
}

// The durable baseline: the raw event's row, each in its own transaction.
struct PlainDurableInsert {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
};

PlainDurableInsert& plainDurableInsert() {
    static auto* made = [] {
        auto& road = plainRoad();
        auto* plain = new PlainDurableInsert;
        check(sqlite3_open_v2(DAVFilePathForDatabaseName("plain-durable.sql").c_str(), &plain->db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK);
        check(sqlite3_exec(plain->db,
                           "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE raw_events (name TEXT "
                           "NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT NULL, data BLOB NOT "
                           "NULL, is_realtime INTEGER)",
                           nullptr, nullptr, nullptr) == SQLITE_OK);
        check(sqlite3_prepare_v2(plain->db,
                                 "INSERT INTO raw_events (data, is_realtime, metadata_fingerprint, name, timestamp) "
                                 "VALUES (?, ?, ?, ?, ?)",
                                 -1, &plain->insert, nullptr) == SQLITE_OK);
        sqlite3_bind_blob(plain->insert, 1, road.data.data(), int(road.data.size()), SQLITE_STATIC);
        sqlite3_bind_int64(plain->insert, 2, 0);
        sqlite3_bind_int64(plain->insert, 3, road.fingerprint);
        sqlite3_bind_text(plain->insert, 4, "level_up", -1, SQLITE_STATIC);
        return plain;
    }();
    return *made;
}

void BM_PlainDurableInsert(benchmark::State& state) {
    auto& plain = plainDurableInsert();
    for (auto _ : state) {
        const double now = foundation::Clock::current()->now();
        for (int i = 0; i < kBatch; ++i) {
            sqlite3_bind_double(plain.insert, 5, now);
            check(sqlite3_step(plain.insert) == SQLITE_DONE && sqlite3_reset(plain.insert) == SQLITE_OK);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Logging calls timed on the caller's thread, the engine's worker queue held meanwhile: what is
// timed is the call's own work, not its share of a machine that the storing of earlier calls
// keeps busy. What they handed on is stored after the loop, so each repetition starts with the
// engine caught up.
constexpr int kCallsPerIteration = 100;
constexpr int kCallIterations = 20;

void waitUntilStored(const std::shared_ptr<DAVMeasurement>& engine) {
    std::promise<void> stored;
    ZOROzaredide::queueOperationWithBlock([&engine, &stored] {
        engine->scheduler()->scheduleOnWorkerQueueBlockID("bench", [&stored] { stored.set_value(); });
    });
    stored.get_future().wait();
}

void BM_LoggingCall(benchmark::State& state) {
    auto& engine = ::engine();
    fill(engine, 0);
    int64_t next = 0;
    std::promise<void> release;
    engine->scheduler()->scheduleOnWorkerQueueBlockID("bench", [held = release.get_future().share()] { held.wait(); });
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i) ZOROzaredide::logEventWithName("level_up", {{"n", Value(next++)}});
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    release.set_value();
    waitUntilStored(engine);
}

// The bytes the log appends for one such call: the record's frame and its encoding.
std::string loggedRecordBytes() {
    const auto payload = DAVEncodeIntakeRecord(DAVIntakeEventRecord{
        "app", true, "level_up", {{"n", Value(int64_t(1000))}}, foundation::Clock::current()->now(), {}});
    check(payload.has_value());
    return std::string(DAVIntakeLog::kRecordHeaderBytes, '\1') + *payload;
}

void BM_WriteOfTheSameRecord(benchmark::State& state) {
    (void)::engine();  // the scratch container
    static const std::string record = loggedRecordBytes();
    const std::string path = DAVFilePathForDatabaseName("plain-record.log");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    check(fd >= 0);
    for (auto _ : state) {
        for (int i = 0; i < kCallsPerIteration; ++i)
            check(::write(fd, record.data(), record.size()) == ssize_t(record.size()));
    }
    state.SetItemsProcessed(state.iterations() * kCallsPerIteration);
    ::close(fd);
}

void BM_IntakeAt0(benchmark::State& state) { logBatches(state, 0); }
void BM_IntakeAt10000(benchmark::State& state) { logBatches(state, 10000); }
void BM_IntakeAt100000(benchmark::State& state) { logBatches(state, 100000); }
void BM_PublicEntryAt0(benchmark::State& state) { logPublicBatches(state, 0); }
void BM_PublicEntryAt10000(benchmark::State& state) { logPublicBatches(state, 10000); }
void BM_PublicEntryAt100000(benchmark::State& state) { logPublicBatches(state, 100000); }

void BM_PlainSQLiteAt0(benchmark::State& state) {
    auto& road = plainRoad();
    check(sqlite3_exec(road.db, "DELETE FROM raw_events", nullptr, nullptr, nullptr) == SQLITE_OK);
    for (auto _ : state) {
        const double now = foundation::Clock::current()->now();
        for (int i = 0; i < kBatch; ++i) road.storeEvent(now);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The three store sizes are timed alike: each repetition is sized by the process's CPU, which
// the worker spends, so each runs about as long. Sized by the waiting main thread's CPU instead,
// the fuller stores ran over ten times longer than the empty one and alone met the engine's
// timed work (uploads, bundling, checkpoints) inside their loops.
BENCHMARK(BM_IntakeAt0)->Unit(benchmark::kMicrosecond)->Repetitions(7)->MeasureProcessCPUTime();
BENCHMARK(BM_IntakeAt10000)->Unit(benchmark::kMicrosecond)->Repetitions(7)->MeasureProcessCPUTime();
BENCHMARK(BM_IntakeAt100000)->Unit(benchmark::kMicrosecond)->Repetitions(7)->MeasureProcessCPUTime();
BENCHMARK(BM_PublicEntryAt0)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_PublicEntryAt10000)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_PublicEntryAt100000)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_PlainSQLiteAt0)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_PlainDurableInsert)->Unit(benchmark::kMicrosecond)->Repetitions(7)->MeasureProcessCPUTime();
BENCHMARK(BM_LoggingCall)->Unit(benchmark::kMicrosecond)->Iterations(kCallIterations)->Repetitions(7);
BENCHMARK(BM_WriteOfTheSameRecord)->Unit(benchmark::kMicrosecond)->Iterations(kCallIterations)->Repetitions(7);

const vedbench::Ratio againstPlain("event intake from logEvent to stored raw event vs plain SQLite, same statements",
                                   "BM_IntakeAt0", "BM_PlainSQLiteAt0", 2.0);
const vedbench::Ratio atTenThousand("event intake at 10,000 raw events vs at 0", "BM_IntakeAt10000", "BM_IntakeAt0",
                                    1.5);
const vedbench::Ratio atHundredThousand("event intake at 100,000 raw events (each pushing one out) vs at 0",
                                        "BM_IntakeAt100000", "BM_IntakeAt0", 1.5);
const vedbench::Ratio publicAgainstPlain(
    "public entry logEventWithName to stored raw event vs plain SQLite, same statements", "BM_PublicEntryAt0",
    "BM_PlainSQLiteAt0", 2.0);
const vedbench::Ratio publicAtTenThousand("public entry at 10,000 raw events vs at 0", "BM_PublicEntryAt10000",
                                          "BM_PublicEntryAt0", 1.5);
const vedbench::Ratio publicAtHundredThousand("public entry at 100,000 raw events (each pushing one out) vs at 0",
                                              "BM_PublicEntryAt100000", "BM_PublicEntryAt0", 1.5);

const vedbench::Ratio durable(
    "durable intake per event vs one plain SQLite INSERT per event in its own transaction in WAL mode with "
    "synchronous=FULL",
    "BM_IntakeAt0", "BM_PlainDurableInsert", 0.25);
const vedbench::Ratio durableCpu("intake CPU per event vs the same plain INSERT's CPU", "BM_IntakeAt0",
                                 "BM_PlainDurableInsert", 1.0, vedbench::Time::cpu);
const vedbench::Ratio loggingCall("logging call with the intake log vs one write(2) of the same record",
                                  "BM_LoggingCall", "BM_WriteOfTheSameRecord", 3.0);

}  // namespace
