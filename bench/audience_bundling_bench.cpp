// One bundling step over 1,000 stored raw events of one metadata (e0 to e4 in turn, "n" =
// i, "v" = i / 10.0, "s" = "item_<i mod 7>") with 50 audiences of 5 event filters each
// (audience a, filter f on e<f>: count > a; "n" BETWEEN a and a + 500; "v" > a / 2; "s"
// EQUALS "ITEM_<a mod 7>"; "s" REGEX "^item_[0-3]$"; the even audiences' filters dynamic),
// against the same step with no audience stored. Each step starts from the same rows and
// from no results.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/support/BenchEngine.h"
#include "bench/support/Ratio.h"
#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/wire/DAVPBFilter.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"
#include "measurement/wire/DAVPBNumberFilter.h"
#include "measurement/wire/DAVPBSetting.h"
#include "measurement/wire/DAVPBStringFilter.h"
#include "measurement/wire/zodazevazirodo.nanopb.h"
#include "nano/NANOAccessors.h"

namespace {

using foundation::Value;

constexpr int kEvents = 1000;
constexpr int kAudiences = 50;
// Event i is stamped i milliseconds after this, so the run spans just under one second. A double
// near this size still resolves steps far below a millisecond.
constexpr double kTimestamp = 1'700'000'000;

// The caller's line through the builtin: clang 14 has no std::source_location over this standard library.
void check(bool condition, unsigned line = __builtin_LINE()) {
    // Aborting keeps a failed set-up or step from being reported as a timing.
    if (condition) return;
    std::fprintf(stderr, "audience_bundling_bench: check failed at line %u\n", line);
    std::abort();
}

// The presence of a maximum picks the fields: without one, value is the single comparison value;
// with one, value becomes the lower bound. The numbers travel as text, so a caller passes "3" and
// "503", not integers.
std::shared_ptr<DAVPBNumberFilter> numberFilter(int32_t type, const std::string& value,
                                                const std::string& maximum = "") {
    auto filter = DAVPBNumberFilter::initWithMessageInfo(nullptr);
    NANOSetInt32(filter, DAVPBNumberFilter::comparison_type, type);
    if (maximum.empty()) {
        NANOSetString(filter, DAVPBNumberFilter::comparison_value, Value(value));
    } else {
        NANOSetString(filter, DAVPBNumberFilter::min_comparison_value, Value(value));
        NANOSetString(filter, DAVPBNumberFilter::max_comparison_value, Value(maximum));
    }
    return filter;
}

// Builds the filter on one event parameter. A null number or an absent string leaves that field
// unset; the callers here give exactly one of the two. The string pair holds the match type first,
// then the expression.
Value parameterFilter(const std::string& name, const std::shared_ptr<DAVPBNumberFilter>& number,
                      std::optional<std::pair<int32_t, std::string>> string = std::nullopt) {
    auto filter = DAVPBFilter::initWithMessageInfo(nullptr);
    NANOSetString(filter, DAVPBFilter::param_name, Value(name));
    if (number) NANOSetMessage(filter, DAVPBFilter::number_filter, number);
    if (string) {
        auto stringFilter = DAVPBStringFilter::initWithMessageInfo(nullptr);
        NANOSetInt32(stringFilter, DAVPBStringFilter::match_type, string->first);
        NANOSetString(stringFilter, DAVPBStringFilter::expression, Value(string->second));
        NANOSetMessage(filter, DAVPBFilter::string_filter, stringFilter);
    }
    return NANOMessageValue(filter);
}

// Builds audience a with one event filter for each of e0 to e4. Filter ids 0 to 4 repeat in every
// audience, so a filter is told apart only together with its audience id.
std::shared_ptr<DAVPBAudience> benchAudience(int32_t a) {
    foundation::Array filters;
    for (int32_t f = 0; f < 5; ++f) {
        auto filter = DAVPBEventFilter::initWithMessageInfo(nullptr);
        NANOSetInt32(filter, DAVPBEventFilter::filter_id, f);
        NANOSetString(filter, DAVPBEventFilter::event_name, Value("e" + std::to_string(f)));
        // Odd audiences leave the field unset instead of storing false.
        if (a % 2 == 0) NANOSetBool(filter, DAVPBEventFilter::is_dynamic, true);
        const std::string value = std::to_string(a);
        // Stays null for filter 0, whose count condition sits on the event filter itself; the
        // check after the switch then leaves the parameter list unset.
        Value parameter;
        switch (f) {
            case 0:
                NANOSetMessage(filter, DAVPBEventFilter::event_count_filter,
                               numberFilter(zodazevazirodo_NumberFilter_ComparisonType_COMPARE_GREATER_THAN, value));
                break;
            case 1:
                // For a = 3 the range is 3 to 503. The e1 events carry n = 1, 6, 11 and so on, so
                // 100 of their 200 fall inside it, from 6 to 501.
                parameter =
                    parameterFilter("n", numberFilter(zodazevazirodo_NumberFilter_ComparisonType_COMPARE_BETWEEN, value,
                                                      std::to_string(a + 500)));
                break;
            case 2:
                // Halves are written by hand to avoid the trailing zeros std::to_string gives a
                // double: a = 7 yields "3.5" and a = 8 yields "4".
                parameter =
                    parameterFilter("v", numberFilter(zodazevazirodo_NumberFilter_ComparisonType_COMPARE_GREATER_THAN,
                                                      std::to_string(a / 2) + (a % 2 ? ".5" : "")));
                break;
            case 3:
                // a = 9 gives "ITEM_2". The events carry the lower-case "item_2", and no case
                // option is set on the filter.
                parameter = parameterFilter("s", nullptr,
                                            std::make_pair(zodazevazirodo_StringFilter_MatchType_MATCH_EQUALS,
                                                           "ITEM_" + std::to_string(a % 7)));
                break;
            default:
                // This is f = 4. The pattern covers four of the seven item texts, item_0 to
                // item_3.
                parameter = parameterFilter(
                    "s", nullptr, std::make_pair(zodazevazirodo_StringFilter_MatchType_MATCH_REGEX, "^item_[0-3]$"));
        }
        if (!parameter.isNull()) NANOSetArray(filter, DAVPBEventFilter::filters, foundation::Array{parameter});
        filters.push_back(NANOMessageValue(filter));
    }
    auto audience = DAVPBAudience::initWithMessageInfo(nullptr);
    NANOSetInt32(audience, DAVPBAudience::audience_id, a);
    NANOSetArray(audience, DAVPBAudience::event_filters, filters);
    return audience;
}

// What both benchmarks share: the running engine, its database and the metadata the raw events
// belong to. The rows to restore are not held here but in the side tables bench_rows and
// bench_filters of the same database.
struct Setting {
    std::shared_ptr<DAVMeasurement> engine;
    std::shared_ptr<DAVDatabase> database;
    std::shared_ptr<DAVPBMeasurementBundle> metadata;

    // Callers count on the work being finished on return: their blocks capture locals by
    // reference, and bundlingStep reads the measured time straight afterwards.
    void onWorker(const std::function<void()>& work) {
        engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("bench", work);
    }
    void execute(std::initializer_list<const char*> statements) {
        for (const char* statement : statements) check(database->sqliteStore()->executeSQL(statement, nullptr));
    }
    // The 1,000 raw events (and their metadata) back, no results, the filters or none.
    void restore(bool withAudiences) {
        check(DAVRawEventsTable(*database).insertIfNotExistsRawEventMetadata(metadata.get(), nullptr));
        // SELECT * matches columns by position, which holds because bench_rows was created from
        // raw_events itself. The results and filters of the step before are cleared here, outside
        // the timed part.
        execute({"INSERT INTO raw_events SELECT * FROM bench_rows", "DELETE FROM queue", "DELETE FROM events",
                 "DELETE FROM audience_filter_values", "DELETE FROM event_filters"});
        // The filters were deleted above in both cases, so this copy never piles up on an earlier
        // one, and the run without audiences finds none.
        if (withAudiences) execute({"INSERT INTO event_filters SELECT * FROM bench_filters"});
    }
};

// Built on the first call and then reused by both benchmarks and all their repetitions. The object
// is never deleted, so the engine is not torn down during static destruction at exit.
Setting& setting() {
    static Setting* made = [] {
        auto* setting = new Setting;
        setting->engine = vedbench::startedBenchEngine();
        setting->database = setting->engine->database();
        check(setting->database != nullptr);
        setting->metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
        NANOSetString(setting->metadata, DAVPBMeasurementBundle::app_id, Value("com.example.app"));
        NANOSetString(setting->metadata, DAVPBMeasurementBundle::platform, Value("ios"));
        // A 64-bit digest of the encoded metadata, stored with each raw event to link it to that
        // metadata. It must be taken after the last field is set, since a later change would alter
        // the bytes and break the link.
        const int64_t fingerprint = dav_64LSBMD5(*setting->metadata->protoBuffer());
        setting->onWorker([setting, fingerprint] {
            auto& database = *setting->database;
            // A separate set of parts over the engine's own database, needed only to get an
            // evaluator that writes the filters into the same tables the step reads.
            DAVEngineParts parts;
            parts.setDatabase(setting->database);
            auto evaluator = std::make_shared<DAVAudienceEvaluator>(parts.audienceTables());
            foundation::Array audiences;
            for (int32_t a = 0; a < kAudiences; ++a) audiences.push_back(NANOMessageValue(benchAudience(a)));
            // The whole run fits one bundle.
            auto config = DAVPBMeasurementConfig::initWithMessageInfo(nullptr);
            NANOSetString(config, DAVPBMeasurementConfig::doz_app_id, Value("1:1234:ios:bench"));
            auto size = DAVPBSetting::initWithMessageInfo(nullptr);
            NANOSetString(size, DAVPBSetting::name, Value("measurement.upload.max_batch_size"));
            NANOSetString(size, DAVPBSetting::value, Value("10485760"));
            NANOSetArray(config, DAVPBMeasurementConfig::settings, foundation::Array{NANOMessageValue(size)});
            check(DAVMeasurement::remoteConfig()->updateMeasurementConfig(config));
            // The set-up's own events (a first open) go, so the step takes the bench's run.
            setting->execute({"DELETE FROM raw_events", "DELETE FROM raw_events_metadata"});
            // Filters, metadata and events go in as one transaction. The block returns false at
            // the first failure, which ends the program at check(stored).
            const bool stored = database.performTransaction([&] {
                if (!evaluator->updateAudiences(audiences)) return false;
                if (!DAVRawEventsTable(database).insertIfNotExistsRawEventMetadata(setting->metadata.get(), nullptr))
                    return false;
                for (int i = 0; i < kEvents; ++i) {
                    // Event 123, for example, is an e3 with n = 123, v = 12.3 and s = "item_4",
                    // stamped 0.123 s after the base. Each of the five names gets 200 events, so
                    // the count filters, which ask for more than 49 at most, can all be met.
                    auto event = DAVEvent::initWithOrigin(Value("app"), true, Value("e" + std::to_string(i % 5)),
                                                          kTimestamp + i * 0.001, 0,
                                                          {{"n", Value(int64_t(i))},
                                                           {"v", Value(i / 10.0)},
                                                           {"s", Value("item_" + std::to_string(i % 7))}});
                    if (!event || !DAVRawEventsTable(database).insertRawEvent(event.get(), fingerprint, false, nullptr))
                        return false;
                }
                return true;
            });
            check(stored);
            // Copies are taken once the transaction is over. CREATE TABLE AS keeps the column
            // order but not the keys or indexes, which is enough for tables that are only read
            // back.
            setting->execute({"CREATE TABLE bench_rows AS SELECT * FROM raw_events",
                              "CREATE TABLE bench_filters AS SELECT * FROM event_filters"});
            // 50 audiences of 5 filters must give 250 rows. Had the evaluator dropped some, the
            // benchmark would silently time less work than its name says.
            check(database.sqliteStore()->rowCountForTableWithName("bench_filters", nullptr)->longLongValue() ==
                  kAudiences * 5);
        });
        return setting;
    }();
    return *made;
}

// The rows are put back and the step run in one block of the worker queue, so no upload
// run of the engine's own comes between them; only the step is timed.
void bundlingStep(benchmark::State& state, bool withAudiences) {
    // Fetched before the loop, so the costly first build is never part of an iteration.
    Setting& bench = setting();
    for (auto _ : state) {
        std::chrono::duration<double> step{};
        bench.onWorker([&] {
            bench.restore(withAudiences);
            const auto start = std::chrono::steady_clock::now();
            // The result is checked inside the timed span because the call itself is what is
            // measured; a comparison adds next to nothing.
            check(bench.engine->partsForTesting().uploader.bundleRawEvents());
            step = std::chrono::steady_clock::now() - start;
        });
        // Takes seconds, which is what a duration<double> counts. Only this value is reported, as
        // both benchmarks are registered with UseManualTime, so the restore stays out of the
        // figures.
        state.SetIterationTime(step.count());
    }
}

void BM_BundlingWithAudiences(benchmark::State& state) { bundlingStep(state, true); }
void BM_BundlingWithoutAudiences(benchmark::State& state) { bundlingStep(state, false); }

BENCHMARK(BM_BundlingWithAudiences)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5);
BENCHMARK(BM_BundlingWithoutAudiences)->Unit(benchmark::kMillisecond)->UseManualTime()->Repetitions(5);

// The benchmarks are named here by text, so renaming either function means changing its string
// too; the compiler will not notice a mismatch.
const vedbench::Ratio audienceBundling("audience bundling (50 audiences x 5 filters vs none)",
                                       "BM_BundlingWithAudiences", "BM_BundlingWithoutAudiences", 2.0);

}  // namespace
