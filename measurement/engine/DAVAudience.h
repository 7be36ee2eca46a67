#pragma once
// DAVAudience: the audience evaluator the engine's set-up makes over its database's tables
// (DAVAudienceTables: the filters and their results, the main events, the aggregates). The
// audiences library registers its factory at load; until one is registered the engine
// holds this base class, whose operations are inert: every evaluation and the clearing
// answer YES and change nothing, the results for a bundle are YES with none, and taking
// audiences from a configuration answers YES. A registered factory that answers null
// fails the set-up. Registration is safe from any thread.
//
// The operations run on the measurement worker queue inside the caller's database
// transaction; a NO means a database failure or unusable data, and the caller abandons
// its transaction.
// - beginBundlingStep: a bundling step's transaction has begun; the calls up to
//   endBundlingStep belong to it, and nothing an evaluator kept of an earlier step (which
//   may have been rolled back) is valid any more.
// - endBundlingStep: the step is about to commit (also when it made no bundle); what the
//   evaluator kept for the step must be in the database now. NO rolls the step back.
// - evaluateFiltersForEvent: one bundled event with its aggregates, and the bundling
//   step's sequence times (audience ID → cache), which the evaluation fills. The event is
//   the stored row as bundling reads it: its event object is made only when asked for
//   (DAVStoredRawEvent::event), so an evaluator that needs none costs the step nothing.
// - evaluateFiltersForNanoUserProperty: one UserAttribute message of the bundle, the
//   step's sequence times or none, and the evaluation time (seconds since 1970) or none
//   for the property's own set time.
// - clearEvaluationResultsForSessionScopedFilters: at a session start.
// - resultsForBundling: the AudienceLeafFilterResult messages the bundle carries.
// - updateAudiences: the Audience messages of a downloaded configuration.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "measurement/database/DAVStoredRawEvent.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVEventAggregates.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/Value.h"

class DAVAudienceFiltersTable;
class DAVEventAggregatesTable;
class DAVMainEventsTable;
class DAVSequenceTimestampsCache;

// One bundling step's sequence times, by audience ID.
using DAVSequenceEvaluationTimestamps = std::map<int32_t, std::shared_ptr<DAVSequenceTimestampsCache>>;

class DAVAudience {
public:
    virtual ~DAVAudience() = default;

    virtual void beginBundlingStep();
    [[nodiscard]] virtual bool endBundlingStep();

    [[nodiscard]] virtual bool evaluateFiltersForEvent(
        const DAVStoredRawEvent& event, const DAVEventAggregates& eventAggregates,
        DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps);
    [[nodiscard]] virtual bool evaluateFiltersForNanoUserProperty(
        const NANOMessage& userAttribute, DAVSequenceEvaluationTimestamps* cachedSequenceEvaluationTimestamps,
        std::optional<double> evaluationTime);
    virtual bool clearEvaluationResultsForSessionScopedFilters();
    // The results in `results` (messages as NANOMessageValue elements).
    [[nodiscard]] virtual bool resultsForBundling(foundation::Array& results);
    [[nodiscard]] virtual bool updateAudiences(const foundation::Array& audiences);
};

// The tables an evaluator reads and writes; each keeps its database alive while held.
struct DAVAudienceTables {
    std::shared_ptr<DAVAudienceFiltersTable> filters;
    std::shared_ptr<DAVMainEventsTable> mainEvents;
    std::shared_ptr<DAVEventAggregatesTable> eventAggregates;
};

using DAVAudienceFactory = std::function<std::shared_ptr<DAVAudience>(const DAVAudienceTables& tables)>;

// Installs the factory (an empty one removes it) and answers the one it replaces.
DAVAudienceFactory DAVRegisterAudienceFactory(DAVAudienceFactory factory);
// The registered factory; empty when none is.
DAVAudienceFactory DAVRegisteredAudienceFactory();
