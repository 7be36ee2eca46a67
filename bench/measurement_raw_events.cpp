// Storing one event as the intake does (one exclusive transaction: the metadata if new, the
// absolute limit, the insert) and the upload scheduler's reads after it (the latest raw
// event's and queued bundle's times, whether a real-time event or bundle is stored,
// whether the raw events are empty), with 0, 10,000 and 100,000 raw events already stored
// under a limit of 100,000 (at the top every event pushes the oldest out); the two larger
// files also hold a queue of 5,000 bundles. The cost per event must not grow with either.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "bench/support/Ratio.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "nano/NANOAccessors.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/time/Clock.h"
#include "testing/TemporaryFolder.h"

namespace {

template <class Message>
void registerMessageClass(const char* name) {
    std::shared_ptr<runtime::Class> cls = runtime::Class::make<Message>(name);
    cls->addClassMethod<const NANOMessageClass*()>("messageClass", [] { return &Message::messageClass(); });
    runtime::registerClass(cls);
}

struct Road {
    std::shared_ptr<DAVDatabase> database;
    std::shared_ptr<DAVPBMeasurementBundle> metadata;
    int64_t fingerprint = 0;
    int64_t next = 0;

    void storeEvent() {
        auto event =
            DAVEvent::initWithOrigin(foundation::Value("app"), true, foundation::Value("level_up"),
                                     foundation::Clock::current()->now(), 0, {{"n", foundation::Value(next++)}});
        const bool stored = database->performTransaction([&] {
            return DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), nullptr) &&
                   DAVRawEventsTable(*database).deleteRawEventsOverAbsoluteLimit(nullptr) &&
                   DAVRawEventsTable(*database).insertRawEvent(event.get(), fingerprint, false, nullptr);
        });
        if (!stored) std::abort();
        benchmark::DoNotOptimize(DAVRawEventsTable(*database).queryLatestRawEventTime(nullptr));
        benchmark::DoNotOptimize(DAVRawEventsTable(*database).containsRealtimeRawEventsWithError(nullptr));
        benchmark::DoNotOptimize(DAVRawEventsTable(*database).isRawEventsTableEmpty(nullptr));
        benchmark::DoNotOptimize(DAVBundleQueueTable(*database).queryLatestBundleTime(nullptr));
        benchmark::DoNotOptimize(DAVBundleQueueTable(*database).containsRealtimeBundlesWithError(nullptr));
    }
};

// A database named for the count, filled by SQL with copies of one stored event.
Road& roadWith(int64_t stored) {
    static std::map<int64_t, Road>* roads = new std::map<int64_t, Road>;
    auto found = roads->find(stored);
    if (found != roads->end()) return found->second;
    vedtest::useScratchContainerForProcess("ved-bench");
    static const bool registered = [] {
        registerMessageClass<DAVPBEvent>("DAVPBEvent");
        registerMessageClass<DAVPBEventParam>("DAVPBEventParam");
        return true;
    }();
    (void)registered;
    Road road;
    road.database =
        DAVDatabase::create("raw-events-" + std::to_string(stored) + ".sql", nullptr, dispatch::Queue::main());
    if (!road.database) std::abort();
    road.metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
    NANOSetString(road.metadata, DAVPBMeasurementBundle::app_id, foundation::Value("com.example.app"));
    NANOSetString(road.metadata, DAVPBMeasurementBundle::platform, foundation::Value("ios"));
    road.fingerprint = dav_64LSBMD5(*road.metadata->protoBuffer());
    if (stored > 0) {
        road.storeEvent();
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(stored - 1) +
            ") INSERT INTO raw_events SELECT name, timestamp, metadata_fingerprint, data, is_realtime "
            "FROM raw_events, n";
        if (!road.database->sqliteStore()->executeSQL(fill, nullptr)) std::abort();
        const char* queue =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
            "INSERT INTO queue SELECT randomblob(2000), 1700000000.0 + i, 0, 0 FROM n";
        if (!road.database->sqliteStore()->executeSQL(queue, nullptr)) std::abort();
    }
    return roads->emplace(stored, std::move(road)).first->second;
}

void storeEvents(benchmark::State& state, int64_t stored) {
    Road& road = roadWith(stored);
    for (auto _ : state) road.storeEvent();
}

void BM_StoreEventAt0(benchmark::State& state) { storeEvents(state, 0); }
void BM_StoreEventAt10000(benchmark::State& state) { storeEvents(state, 10000); }
void BM_StoreEventAt100000(benchmark::State& state) { storeEvents(state, 100000); }
BENCHMARK(BM_StoreEventAt0)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_StoreEventAt10000)->Unit(benchmark::kMicrosecond)->Repetitions(7);
BENCHMARK(BM_StoreEventAt100000)->Unit(benchmark::kMicrosecond)->Repetitions(7);

const vedbench::Ratio atTenThousand("stored event at 10,000 raw events vs at 0", "BM_StoreEventAt10000",
                                    "BM_StoreEventAt0", 1.5);
const vedbench::Ratio atHundredThousand("stored event at 100,000 raw events (each pushing one out) vs at 0",
                                        "BM_StoreEventAt100000", "BM_StoreEventAt0", 1.5);

}  // namespace
