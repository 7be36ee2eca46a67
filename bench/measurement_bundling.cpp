// Bundling 1,000 stored raw events of one metadata into one upload bundle. The in-memory
// work (the events made from their stored rows, the bundle encoded with them and gzipped)
// is measured against zlib gzipping the same encoded bundle alone: the encoding of the
// nested event messages must not cost much more than compressing their bytes. The whole
// bundling step (its transaction, the per-event rules and aggregates, the queue insert and
// the deletion of the run) is printed beside them, without a goal.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchEngine.h"
#include "bench/support/Ratio.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVDigest.h"
#include "nano/NANOAccessors.h"
#include "platform/utilities/Gzip.h"

namespace {

constexpr int kEvents = 1000;
constexpr double kTimestamp = 1'700'000'000;

struct Setting {
    std::shared_ptr<DAVMeasurement> engine;
    std::shared_ptr<DAVDatabase> database;
    std::shared_ptr<DAVPBMeasurementBundle> metadata;
    int64_t fingerprint = 0;
    std::vector<DAVDatabase::Row> rows;  // the stored raw events as the database reads them
    foundation::Data encodedBundle;

    // Puts the 1,000 raw events (and their metadata) back, as before a step.
    void restore() {
        auto store = database->sqliteStore();
        if (!DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), nullptr) ||
            !store->executeSQL("INSERT INTO raw_events SELECT * FROM bench_rows", nullptr) ||
            !store->executeSQL("DELETE FROM queue", nullptr)) {
            std::abort();
        }
    }
};

// The bundle's bytes as a step makes them: each event read from its row and encoded into
// the bundle's event records, then the metadata encoded around them.
foundation::Data encodedBundle(const Setting& setting) {
    DAVEncodedEvents events;
    for (const auto& row : setting.rows) {
        auto event = DAVStoredRawEvent::fromRow(row, nullptr);
        if (!event || !events.append(*event)) std::abort();
    }
    auto bytes = events.encodeBundle(*setting.metadata);
    if (!bytes) std::abort();
    return std::move(*bytes);
}

// One bundle's in-memory work: events from rows, the bundle encoded, then gzipped.
foundation::Data bundleInMemory(const Setting& setting) {
    return utilities::gul_dataByGzippingData(encodedBundle(setting), nullptr);
}

Setting& setting() {
    static Setting* made = [] {
        auto* setting = new Setting;
        setting->engine = vedbench::startedBenchEngine();
        setting->database = setting->engine->database();
        if (!setting->database) std::abort();
        setting->metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(setting->metadata, DAVPBMeasurementBundle::app_id, foundation::Value("com.example.app"));
        NANOSetString(setting->metadata, DAVPBMeasurementBundle::platform, foundation::Value("ios"));
        NANOSetString(setting->metadata, DAVPBMeasurementBundle::app_instance_id,
                      foundation::Value("0123456789ABCDEF0123456789ABCDEF"));
        setting->fingerprint = dav_64LSBMD5(*setting->metadata->protoBuffer());
        setting->engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", [setting] {
            auto& database = *setting->database;
            // The engine's start stores its own first open and session start: the step
            // bundles exactly the bench's events.
            const bool stored = database.performTransaction([&] {
                if (!database.sqliteStore()->executeSQL("DELETE FROM raw_events", nullptr)) return false;
                if (!DAVRawEventsTable(database).insertIfNotExistsRawEventMetadata(setting->metadata.get(), nullptr))
                    return false;
                for (int n = 0; n < kEvents; ++n) {
                    auto event = DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                                          kTimestamp + n * 0.001, 0,
                                                          {{"n", foundation::Value(n)},
                                                           {"character", foundation::Value("knight")},
                                                           {"score", foundation::Value(1234.5)}});
                    if (!event || !DAVRawEventsTable(database).insertRawEvent(event.get(), setting->fingerprint, false,
                                                                              nullptr)) {
                        return false;
                    }
                }
                return true;
            });
            if (!stored ||
                !database.sqliteStore()->executeSQL("CREATE TABLE bench_rows AS SELECT * FROM raw_events", nullptr)) {
                std::abort();
            }
            auto rows =
                database.sqliteStore()->recordsForQuery("SELECT rowid, * FROM raw_events ORDER BY rowid", {}, nullptr);
            if (!rows || rows->size() != size_t(kEvents)) std::abort();
            setting->rows = std::move(*rows);
        });
        setting->encodedBundle = encodedBundle(*setting);
        return setting;
    }();
    return *made;
}

void BM_BundleInMemory(benchmark::State& state) {
    const Setting& bench = setting();
    for (auto _ : state) benchmark::DoNotOptimize(bundleInMemory(bench));
}

// zlib alone, framed and tuned as the utilities' gzip is.
void BM_ZlibGzipAlone(benchmark::State& state) {
    const foundation::Data& input = setting().encodedBundle;
    for (auto _ : state) {
        z_stream stream{};
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            std::abort();
        }
        foundation::Data output(deflateBound(&stream, uLong(input.size())));
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = uInt(input.size());
        stream.next_out = output.data();
        stream.avail_out = uInt(output.size());
        if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
        output.resize(stream.total_out);
        deflateEnd(&stream);
        benchmark::DoNotOptimize(output);
    }
}

// The rows are put back and the step run in one block of the worker queue, so no upload
// run of the engine's own comes between them; only the step is timed.
void BM_BundlingStep(benchmark::State& state) {
    Setting& bench = setting();
    for (auto _ : state) {
        std::chrono::duration<double> step{};
        bench.engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", [&] {
            bench.restore();
            const auto start = std::chrono::steady_clock::now();
            if (!bench.engine->partsForTesting().uploader.bundleRawEvents()) std::abort();
            step = std::chrono::steady_clock::now() - start;
        });
        state.SetIterationTime(step.count());
    }
}

BENCHMARK(BM_BundleInMemory)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_ZlibGzipAlone)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_BundlingStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(3);

const vedbench::Ratio bundling("1,000-event bundle made from stored rows, encoded and gzipped vs zlib alone",
                               "BM_BundleInMemory", "BM_ZlibGzipAlone", 3.0);

}  // namespace
