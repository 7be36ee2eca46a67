// Keeping filters and results in memory for a bundling step, and reading events from their
// stored rows, must not change a byte: the same steps, run by an evaluator that keeps them
// and takes each event as bundling does (a stored row, read in place where it can be) and
// one that reads and writes per call and takes event objects, each over a database of its
// own, leave the same rows and hand out the same results.

#include <gtest/gtest.h>

#include "measurement/audiences/tests/AudienceFixture.h"
#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/wire/DAVPBEvent.h"

namespace vedtest::measurement {
namespace {

// Runs the same list of steps through two evaluators over separate databases and compares stored
// rows and handed-out results byte for byte. A step is the input of one bundling transaction, and
// what it leaves in the database is the starting point of the next, so the order of steps matters.
// The comparison is repeated under several settings with new databases, and both sides start from
// the same audiences and the same seeded result row. Further checks make sure that the two sides
// did not agree merely by doing nothing.
struct Step {
    std::vector<std::shared_ptr<DAVEvent>> events;
    std::vector<std::shared_ptr<DAVUserAttribute>> properties;
};

class DAVAudienceStepCacheTest : public AudienceFixture {
protected:
    // One evaluator with its own database and what it has produced so far. The path is kept so
    // that the rows can be read from the file itself, apart from the evaluator's memory.
    struct Side {
        std::string path;
        std::shared_ptr<DAVDatabase> database;
        std::shared_ptr<DAVAudienceEvaluator> evaluator;
        std::vector<foundation::Data> handedOut;  // each step's results, encoded
        size_t readInPlace = 0;                   // events taken from rows read in place
    };

    // The event as its raw-events row holds it, as bundling reads it.
    static std::unique_ptr<DAVStoredRawEvent> storedRow(DAVDatabase& database, const DAVEvent& event) {
        // The name has a column of its own in the row, so it is cleared from the message before
        // encoding.
        NANOMessage proto = event.protoEvent();
        NANOClearField(proto, DAVPBEvent::name);
        // The row is made in memory and not inserted. Row ID and fingerprint are fixed because the
        // test does not depend on them.
        const foundation::Dictionary row{{"rowid", foundation::Value(int64_t(1))},
                                         {"name", foundation::Value(event.name())},
                                         {"timestamp", foundation::Value(event.timestamp())},
                                         {"metadata_fingerprint", foundation::Value(int64_t(0))},
                                         {"data", foundation::Value(*proto->protoBuffer())}};
        return DAVStoredRawEvent::fromRow(row, nullptr);
    }

    // The path comes from the same name the database is created under, so both refer to one file.
    // The local parts serve to build the evaluator's tables, and the side keeps the database
    // itself.
    Side makeSide(const std::string& name, bool cachesPerStep) {
        Side side;
        side.path = DAVFilePathForDatabaseName(name);
        onWorker([&] {
            side.database = DAVDatabase::create(name, DAVPersistedConfig::sharedInstance(), scheduler_->workerQueue());
            ASSERT_TRUE(side.database);
            DAVEngineParts parts;
            parts.setDatabase(side.database);
            side.evaluator = std::make_shared<DAVAudienceEvaluator>(parts.audienceTables(), cachesPerStep);
        });
        return side;
    }

    // One step as bundling makes it: the clearing and the properties at a session start,
    // every event (from its row with `fromRows`), every property, the results; all in one
    // transaction.
    void run(Side& side, const Step& step, std::map<std::string, int32_t>& counts, bool fromRows) {
        onWorker([&] {
            // Encoded once up front, since a step with a session start evaluates the same
            // properties twice.
            std::vector<NANOMessage> properties;
            for (const auto& property : step.properties) properties.push_back(property->protoUserAttribute());
            // Looked up over the whole step before any event is evaluated, because the clearing
            // must come first wherever `_s` stands among the events.
            const bool sessionStart = std::any_of(step.events.begin(), step.events.end(),
                                                  [](const auto& event) { return event->name() == "_s"; });
            const bool committed = side.database->performTransaction([&] {
                auto& evaluator = *side.evaluator;
                // Opens the step inside the transaction. Evaluations and the reading of results
                // must fall between this call and `endBundlingStep`.
                evaluator.beginBundlingStep();
                if (sessionStart && remoteConfig_->isAudienceScopedFiltersEnabled()) {
                    (void)evaluator.clearEvaluationResultsForSessionScopedFilters();
                    // After the clearing the properties are evaluated anew, here without sequence
                    // times because no event has been taken yet. A false answer leaves the
                    // transaction's block with false, and the check on `committed` then reports
                    // it.
                    for (const auto& property : properties) {
                        if (!evaluator.evaluateFiltersForNanoUserProperty(property, nullptr, std::nullopt))
                            return false;
                    }
                }
                // New for each step and shared by its events, then handed to the properties, which
                // therefore have to come after the events.
                DAVSequenceEvaluationTimestamps sequence;
                for (const auto& event : step.events) {
                    // The count runs on across steps and starts at zero for a new name: `level_up`
                    // gets 1 and 2 in the first step, then 3 and 4 in the second.
                    const int32_t count = ++counts[event->name()];
                    auto aggregates = DAVEventAggregates::initWithName(event->name(), count, count, count, 0);
                    if (fromRows) {
                        auto stored = storedRow(*side.database, *event);
                        if (!stored) return false;
                        // Counted so the test can prove that reading in place really happened; a
                        // row that cannot be read that way is still evaluated.
                        if (stored->parametersInPlace()) ++side.readInPlace;
                        if (!evaluator.evaluateFiltersForEvent(*stored, *aggregates, sequence)) return false;
                    } else if (!evaluator.evaluateFiltersForEvent(*event, aggregates, sequence)) {
                        return false;
                    }
                }
                for (const auto& property : properties) {
                    if (!evaluator.evaluateFiltersForNanoUserProperty(property, &sequence, std::nullopt)) return false;
                }
                foundation::Array results;
                if (!evaluator.resultsForBundling(results)) return false;
                // Kept as encoded bytes, so the later comparison covers order and encoding and not
                // just equal values.
                for (const auto& result : results)
                    side.handedOut.push_back(*NANOMessageFromValue(result)->protoBuffer());
                // Still inside the transaction, so the step's ending and its rows succeed or fail
                // together.
                return evaluator.endBundlingStep();
            });
            EXPECT_TRUE(committed);
        });
    }

    // The blobs are written as hex, so any differing byte shows in the text. The main event table
    // is included because events split into pieces leave state there between steps.
    std::string rows(const Side& side) {
        return sqliteProgram(side.path,
                             "SELECT audience_id, hex(current_results), hex(previous_results) FROM "
                             "audience_filter_values ORDER BY audience_id;"
                             "SELECT event_id, children_to_process, hex(main_event) FROM main_event_params;");
    }
};

TEST_F(DAVAudienceStepCacheTest, KeptAndPerCallEvaluationsLeaveTheSameBytes) {
    auto n = [](double time, int64_t value) { return event("level_up", time, {{"n", integer(value)}}); };
    auto tier = [](const std::string& value, double time) {
        return property("tier", DAVValue::initWithString(value), time);
    };
    // A piece of a larger event: `_eid` ties it to the main event and `_en` gives the name under
    // which filters should see it.
    auto piece = [](int64_t eventID, const std::string& item, double time) {
        return event("_ep", time, {{"_eid", integer(eventID)}, {"_en", text("purchase")}, {"item", text(item)}});
    };
    // A plain purchase: its "value" against a number, its "item" against "y" in any case.
    auto purchase = [](foundation::Value value, const std::string& item, double time) {
        return event("purchase", time, {{"value", std::move(value)}, {"item", text(item)}});
    };
    // Two audiences hold the same expression, so the step shares it.
    auto itemMatches = [](const std::string& expression) {
        return filter({.string = stringFilter(kRegex, expression), .paramName = "item"});
    };
    // Filter 70 forces a second word, and filters 3 and 4 of audience 1 are not dynamic, so their
    // seeded times are left alone. Audience 2 mixes dynamic, sequence and session-scoped filters
    // with a property filter. Audience 3 needs a value above 1, an item equal to `y` and a count
    // above 0 together.
    const std::vector<std::shared_ptr<DAVPBAudience>> audiences{
        audience(1, {eventFilter({.eventName = "other", .filterID = 3}),
                     eventFilter({.eventName = "purchase", .filters = {itemMatches("^y$")}, .filterID = 4}),
                     eventFilter({.eventName = "level_up",
                                  .filters = {numberParameter("n", kGreaterThan, "5")},
                                  .filterID = 70,
                                  .dynamic = true})}),
        audience(
            2,
            {eventFilter({.eventName = "level_up", .filterID = 0, .dynamic = true, .sequence = true}),
             eventFilter({.eventName = "level_up",
                          .filters = {numberParameter("m", kLessThan, "5")},
                          .sessionScoped = true,
                          .filterID = 1}),
             eventFilter({.eventName = "purchase", .filters = {itemMatches("^y$")}, .filterID = 3, .dynamic = true})},
            {propertyFilter("tier", filter({.string = stringFilter(kEquals, "gold")}),
                            {.filterID = 2, .dynamic = true})}),
        audience(3, {eventFilter({.eventName = "purchase",
                                  .filters = {numberParameter("value", kGreaterThan, "1"),
                                              filter({.string = stringFilter(kEquals, "y"), .paramName = "item"})},
                                  .countFilter = numberFilter(kGreaterThan, "0"),
                                  .filterID = 0})}),
    };
    // Event 77 announces two pieces: `x` comes in the same step and `y` in the next, so its state
    // has to survive a commit. Piece 99 has no main event before it, and event 55 announces no
    // pieces. The value 0.5 fails 0.5 > 1 where 1.5 and 2.5 pass, and one value is the text `7`.
    // The `_s` in the fourth step triggers the clearing when scoped filters are on, after m = 1
    // met the scoped filter in the second.
    const std::vector<Step> steps{
        {{n(kNow + 0.4, 9), n(kNow + 0.9, 1), event("other", kNow + 1), purchase(0.5, "Y", kNow + 1.5)},
         {tier("gold", kNow)}},
        {{n(kNow + 1.2, 2), event("level_up", kNow + 2, {{"m", integer(1)}}), piece(99, "y", kNow + 3),
          purchase(text("7"), "Y", kNow + 3.2), purchase(1.5, "Y", kNow + 3.4)},
         {tier("silver", kNow + 2)}},
        {{event("purchase", kNow + 4, {{"_eid", integer(77)}, {"_epc", integer(2)}, {"value", integer(5)}}),
          purchase(2.5, "y", kNow + 4.2), piece(77, "x", kNow + 5)},
         {}},
        {{event("_s", kNow + 6), piece(77, "y", kNow + 7),
          event("purchase", kNow + 8, {{"_eid", integer(55)}, {"_epc", integer(0)}})},
         {tier("gold", kNow + 6)}},
        {{event("other", kNow + 9)}, {}},
    };
    // The limit of 100 is needed throughout, or filter 70 would be out of range and audience 1
    // would be skipped. The later settings turn scoped filters on and switch off dynamic or
    // sequence filters in turn.
    const std::vector<Settings> settings{
        {{"measurement.audience.filter_max_count_per_audience", "100"}},
        {{"measurement.audience.filter_max_count_per_audience", "100"},
         {"measurement.audience.dynamic_filters", "0"},
         {"measurement.audience.scoped_filters", "1"}},
        {{"measurement.audience.filter_max_count_per_audience", "100"},
         {"measurement.audience.scoped_filters", "1"},
         {"measurement.audience.sequence_filters", "0"}},
    };
    for (size_t index = 0; index < settings.size(); ++index) {
        SCOPED_TRACE(index);
        configure(settings[index]);
        // The index in the name gives each setting new files, so no rows carry over from the one
        // before.
        Side kept = makeSide("kept-" + std::to_string(index) + ".sql", true);
        Side perCall = makeSide("per-call-" + std::to_string(index) + ".sql", false);
        for (Side* side : {&kept, &perCall}) {
            foundation::Array list;
            for (const auto& element : audiences) list.push_back(NANOMessageValue(element));
            // Audience 1 starts from dynamic times stored out of order, twice for one filter and
            // one past a double's precision: they must come back as the dictionary reads them.
            DAVAudienceResultData stored;
            // Filter 3 starts as evaluated and false, until the first `other` event makes it true.
            stored.status = {uint64_t(1) << 3};
            stored.results = {0};
            stored.dynamicTimestamps = {{70, 5}, {3, 9}, {70, 2}, {4, (int64_t(1) << 53) + 1}};
            const std::vector<std::shared_ptr<DAVFilterResult>> storedRows{
                std::make_shared<DAVFilterResult>(1, stored.encode(), std::nullopt)};
            onWorker([&] {
                ASSERT_TRUE(side->database->performTransaction([&] { return side->evaluator->updateAudiences(list); }));
                // Written straight to the table before the first step begins, so both evaluators
                // have to read this state from storage.
                ASSERT_TRUE(DAVAudienceFiltersTable(*side->database).updateFilterResults(storedRows, nullptr));
            });
            // Started anew for each side, otherwise the second would see higher event counts than
            // the first. The kept side takes rows and the other side event objects, so one
            // comparison covers both differences.
            std::map<std::string, int32_t> counts;
            for (const auto& step : steps) run(*side, step, counts, side == &kept);
        }
        // Read as the dictionary: ascending filter IDs, the later time of a filter, whole doubles.
        onWorker([&] {
            // Reading one side is enough here, as the comparison of rows below carries the finding
            // over to the other.
            auto row = DAVAudienceFiltersTable(*perCall.database).filterResultForAudienceID(1, nullptr);
            ASSERT_TRUE(row);
            const auto times = DAVAudienceResultFromFilterResult(*row)->current.dynamicTimestamps;
            // Leaves the lambda only; the comparisons after it still run for this setting.
            if (times.empty()) return;  // dynamic filters off
            ASSERT_EQ(times.size(), 3u);
            EXPECT_EQ(times[0], std::make_pair(3, int64_t(9)));
            // 2^53 + 1 has no exact double and comes back as 2^53.
            EXPECT_EQ(times[1], std::make_pair(4, int64_t(1) << 53));
            // Just the ID is checked, because n = 9 in the first step meets this dynamic filter
            // and replaces its seeded time.
            EXPECT_EQ(times[2].first, 70);
        });
        EXPECT_EQ(rows(kept), rows(perCall));
        EXPECT_EQ(kept.handedOut, perCall.handedOut);
        // Two empty lists would be equal as well, so this and the next check make sure that
        // results were handed out and rows were read in place.
        EXPECT_FALSE(kept.handedOut.empty());
        EXPECT_GT(kept.readInPlace, 0u);
    }
}

}  // namespace
}  // namespace vedtest::measurement
