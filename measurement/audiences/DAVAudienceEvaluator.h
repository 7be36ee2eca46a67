#pragma once
// DAVAudienceEvaluator: the audience evaluator over the engine's tables (DAVAudienceTables; DAVAudience.h
// gives the engine's calls), registered as the engine's factory at load. It evaluates the
// stored filters against the events and user properties of each bundle, keeps one result
// row per audience, hands the rows to the bundle and takes audiences from a downloaded
// configuration. Every operation runs on the measurement worker queue inside the caller's
// database transaction; a NO (logged) means the caller abandons that transaction.
//
// Evaluation (reports 6000-6007, 6023-6039):
// - evaluateFiltersForEvent: an event without an integer "_eid" goes to the event pass as
//   it is (a stored row read in place with its parameters read from the row's bytes, no
//   event object made, with the same answers). A main event (any other name than "_ep")
//   is evaluated as it is; when its "_epc" is a positive integer it is stored with that
//   count for its pieces (6033 when a pair of its ID was stored already), else nothing is
//   stored, as no piece can follow it. A piece ("_ep") without "_en" is skipped (6025);
//   without a stored pair it is skipped (6031, the pair's row deleted); else it is
//   evaluated under the main event's name, with the main event's parameters overlaid by
//   its own, the main event's stored aggregates and its own time, and the stored count
//   goes down by one, the row going with the last piece. A stored row that does not decode
//   (6026) or holds no main event (6027) is deleted and the piece skipped; a main event
//   then goes on as if none were stored. Only a failing query or write answers NO, so bad
//   stored or logged data never holds up later steps.
// - The event pass and the property pass: the filters stored for the name, each audience's
//   result read at most once per call and every changed result written in one batch at the
//   end. With dynamic filters off a filter that is already true is skipped before its data
//   is decoded and an answer is written without time lists. With them on, dynamic,
//   sequence and (with scoped filters on) session-scoped filters are evaluated again to
//   refresh their times; an event filter, and a property filter that is not dynamic or is
//   scoped, stays true once true; a dynamic, unscoped property filter takes each answer.
//   A predicate's answer of none leaves the filter as it was. A stored filter whose data
//   does not decode, or whose ID lies outside 0 to the highest allowed filter ID, is
//   skipped (6002 / 6006, or 6035 / 6036 with dynamic filters on).
// - evaluateFiltersForNanoUserProperty: the bundle's UserAttribute with the value of
//   `string_value`, else `double_value`, else `int_value`; none, or a name or value the
//   internal user-property rules refuse: 6039, NO.
//
// One bundling step: between beginBundlingStep and endBundlingStep (the engine's calls
// around each step's work, inside its transaction) the evaluator keeps each name's
// decoded filters (their REGEX expressions compiled once for the step and shared) and
// each audience's result in memory instead of reading and writing them per call; the
// changed results are written before resultsForBundling reads them (or at the step's
// end, 6022 when that fails), and the database and bundle come out byte for byte as with
// per-call reads and writes (what `cachesPerStep` false does). A failing call or the next
// step drops what was kept.
//
// Configuration and bundling (reports 6008-6022, 6040-6043): updateAudiences,
// isValidAudienceProto, maybeDeleteStaleFilterResults, resultsForBundling and
// clearEvaluationResultsForSessionScopedFilters as DAVAudienceConfiguration.cpp and
// DAVAudienceBundling.cpp describe.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "measurement/audiences/DAVAudienceFilterEvaluation.h"
#include "measurement/audiences/DAVAudienceResultData.h"
#include "measurement/database/DAVAudienceFiltersTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVMainEventsTable.h"
#include "measurement/engine/DAVAudience.h"
#include "measurement/wire/DAVPBAudience.h"
#include "measurement/wire/DAVPBEventFilter.h"
#include "measurement/wire/DAVPBPropertyFilter.h"

class DAVAudienceEvaluator : public DAVAudience {
public:
    // Over the tables, which it holds (none may be null).
    explicit DAVAudienceEvaluator(const DAVAudienceTables& tables, bool cachesPerStep = true);

    // DAVAudience.
    void beginBundlingStep() override;
    [[nodiscard]] bool endBundlingStep() override;
    [[nodiscard]] bool evaluateFiltersForEvent(
        const DAVStoredRawEvent& event, const DAVEventAggregates& eventAggregates,
        DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) override;
    [[nodiscard]] bool evaluateFiltersForNanoUserProperty(
        const NANOMessage& userAttribute, DAVSequenceEvaluationTimestamps* cachedSequenceEvaluationTimestamps,
        std::optional<double> evaluationTime) override;
    bool clearEvaluationResultsForSessionScopedFilters() override;
    [[nodiscard]] bool resultsForBundling(foundation::Array& results) override;
    [[nodiscard]] bool updateAudiences(const foundation::Array& audiences) override;

    // The passes.
    [[nodiscard]] bool evaluateFiltersForEvent(const DAVEvent& event,
                                               const std::shared_ptr<DAVEventAggregates>& aggregates,
                                               DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps);
    [[nodiscard]] bool evaluateFiltersForEventName(const std::string& name,
                                                   const DAVAudienceEventParameters& parameters,
                                                   const std::shared_ptr<DAVEventAggregates>& aggregates,
                                                   double eventTimestamp,
                                                   DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps);
    [[nodiscard]] bool evaluateFiltersForUserProperty(
        const std::shared_ptr<DAVUserAttribute>& property,
        DAVSequenceEvaluationTimestamps* cachedSequenceEvaluationTimestamps, double evaluationTimestamp);

    // isValidAudienceProto:usedAudienceIDs:error: the first failed check, in the order of
    // the checks; the filter type checks (with filter type validation on) fail without an
    // error.
    [[nodiscard]] static bool isValidAudienceProto(const std::shared_ptr<DAVPBAudience>& audience,
                                                   const std::set<int32_t>& usedAudienceIDs, foundation::Error* error);
    [[nodiscard]] bool maybeDeleteStaleFilterResults(const std::set<int32_t>& newAudienceIDs);

    // One stored filter as the passes use it: its row, its decoded message (null when the
    // data does not decode or its ID is out of range), the message's flags and the message
    // prepared for evaluation (the one of the filter's kind).
    struct PreparedFilter {
        std::shared_ptr<DAVAudienceFilterRow> row;
        NANOMessage message;
        bool isDynamic = false;
        bool isSequence = false;
        std::shared_ptr<DAVAudiencePreparedEventFilter> eventFilter;
        std::shared_ptr<DAVAudiencePreparedPropertyFilter> propertyFilter;
    };

private:
    struct Pass;
    enum class Kind { Event, Property };

    using PreparedFilters = std::shared_ptr<const std::vector<PreparedFilter>>;
    // The filters stored for the name; null after logging the kind's read failure.
    PreparedFilters filtersForName(Kind kind, const std::string& name);
    // One audience's result as a step keeps it: null when it has no row; `changed` until
    // written. Once a pass has written its time lists they are in the form they read back
    // in (ascending filter IDs, whole seconds).
    struct StepResult {
        std::shared_ptr<DAVAudienceResult> result;
        bool changed = false;
        bool timesWritten = false;
    };
    // The audience's result read from the database (null without a row); nothing after an error.
    std::optional<std::shared_ptr<DAVAudienceResult>> readResult(int32_t audienceID, foundation::Error* error);
    // In a step: the audience's kept result, read when first asked; null after an error.
    StepResult* stepResult(int32_t audienceID, foundation::Error* error);
    [[nodiscard]] bool writeResults(const std::vector<std::shared_ptr<DAVAudienceResult>>& results,
                                    foundation::Error* error);
    // An event without a complex event ID, its parameters read in place when the row allows.
    [[nodiscard]] bool evaluateFiltersForPlainEvent(
        const DAVStoredRawEvent& event, const DAVEventAggregates& eventAggregates,
        DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps);
    [[nodiscard]] bool runEventPass(const std::string& name, const DAVAudienceEventParameters& parameters,
                                    const DAVEventAggregates* aggregates, double eventTimestamp,
                                    DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps);
    // `evaluate` answers one PreparedFilter (std::optional<bool>).
    template <class Evaluate>
    [[nodiscard]] bool runPass(Kind kind, const std::string& name, const Evaluate& evaluate, double timestamp,
                               DAVSequenceEvaluationTimestamps& sequenceTimestamps);
    // Writes what the step kept and stops keeping results; false after logging `code`.
    [[nodiscard]] bool flushStep(int64_t code, const char* message);
    void dropStep();

    const DAVAudienceTables tables_;
    DAVAudienceFiltersTable& filters_;
    DAVMainEventsTable& mainEvents_;
    DAVEventAggregatesTable& eventAggregates_;
    const bool cachesPerStep_;
    // Worker queue only: what the running bundling step keeps.
    bool inStep_ = false;
    std::map<std::string, PreparedFilters> stepEventFilters_;
    std::map<std::string, PreparedFilters> stepPropertyFilters_;
    // The step's filters share their compiled expressions.
    std::shared_ptr<DAVAudienceRegularExpressions> stepExpressions_;
    // Audience ID → its result; the changed ones are written at the end, by ascending ID (a
    // pass changes a kept result in place, as a failing pass drops the step).
    std::unordered_map<int32_t, StepResult> stepResults_;
};

// The stored result row as the evaluation holds it, and back.
std::shared_ptr<DAVAudienceResult> DAVAudienceResultFromFilterResult(const DAVFilterResult& row);
std::shared_ptr<DAVFilterResult> DAVFilterResultFromAudienceResult(const DAVAudienceResult& result);
