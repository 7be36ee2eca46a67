#pragma once
// DAVBundler: turns the stored raw events into queued upload bundles, one bundle per step,
// and samples the events that go into them. It keeps no state between steps: the daily
// counts, the aggregates, the bundle index and the audience results live in the database,
// the monitoring sample time in the persisted state. Whether uploads are suspended is the
// engine's: bundleRawEvents() says whether a run was consumed, which ends a suspension.
//
// Threads: the worker queue only (asserted), the one the engine runs it on.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "platform/dispatch/QueueChecker.h"

class DAVBundler {
public:
    // The user-property store step (DAVMeasurement::setUserPropertyInDatabaseOnWorkerQueue),
    // which keeps the limits on stored properties. Called on the worker queue, only from
    // within the operations below.
    using StoreUserProperty = std::function<bool(const DAVUserAttribute&)>;
    // The engine's parts (DAVEngineParts.h) are asked at each use and outlive the bundler.
    DAVBundler(std::shared_ptr<dispatch::Queue> workerQueue, std::shared_ptr<DAVPersistedConfig> persistedConfig,
               const DAVEngineParts& parts, StoreUserProperty storeUserProperty);

    // One step in one transaction: the oldest raw event's metadata group gives a run of
    // consecutive raw events (rowid order, one clock hour, at most uploadMaxEventsPerBundle,
    // encoded events below uploadMaxSizeLimitBytes; the first one always) that becomes one
    // queued bundle, with the per-event rules, daily conversion and real-time limits,
    // aggregates, engagement, audience hooks and sampling applied; the run and, when no raw
    // event uses it any longer, its metadata go.
    // True only when a run was consumed (a bundle queued, or sampling left no event). False
    // when nothing was there (committed), when every event was rejected (23100; the run is
    // deleted and committed), without a database, and when a step failed (rolled back, so a
    // later step tries again). An oldest raw event that cannot be read is deleted (23096),
    // and a run whose metadata is missing or does not decode is deleted (23098), within the
    // step, which then goes on with the next run.
    [[nodiscard]] bool bundleRawEvents();
    // Adds the engagement (milliseconds) to "_lte", or to "_se" when session-scoped and
    // that setting is on, in the database (origin "auto", set now) and in the bundle's
    // user properties. False for a negative engagement (23186), without a database, or for
    // a failed read or store; 0 changes nothing. Inside the caller's transaction.
    [[nodiscard]] bool updateUserEngagement(int64_t engagement, const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                            bool sessionScoped);

    // ---- Sampling (DAVBundlerSampling.cpp) ----
    // The bundle's events (DAVPBEvent messages, in order) that survive sampling, some with
    // "_sr" and "_efs" added; the sampling state of every stored aggregate is written back.
    // Nothing, with the error, when the aggregates cannot be read or written. Inside the
    // bundling step's transaction.
    std::optional<std::vector<NANOMessage>> sampleEvents(const std::vector<NANOMessage>& events,
                                                         foundation::Error* error);
    // Sampling is on and the event's name has a usable rate (above 1; 23154 for a rule
    // whose rate is out of bounds).
    bool canEventBeSampled(const NANOMessage& event) const;
    // YES with a chance of 1 in `rate`: foundation::randomUniform, which tests may seed.
    static bool isEventBundledAfterRoll(int32_t rate);

private:
    enum class Outcome { Nothing, Consumed, Failed };
    struct Run;
    // The daily counts and the aggregates by name that one step keeps.
    struct Counters {
        std::shared_ptr<DAVDailyCounts> dailyCounts;
        std::map<std::string, std::shared_ptr<DAVEventAggregates>> aggregatesByName;
    };
    // The tables one step works on, asked of the engine's parts once per step.
    struct Tables {
        DAVRawEventsTable& rawEvents;
        DAVBundleQueueTable& bundleQueue;
        DAVEventAggregatesTable& eventAggregates;
        DAVUserAttributesTable& userAttributes;
        DAVAppMetadataTable& appMetadata;
    };
    Outcome step(Tables& tables, DAVAudience& audience);
    std::optional<Run> readRun(Tables& tables, int64_t fingerprint);
    Outcome bundleRun(Tables& tables, DAVAudience& audience, Run& run,
                      const std::shared_ptr<DAVPBMeasurementBundle>& bundle);
    // The per-event rules, limits and aggregates (written back by the caller); the event may
    // take a previous time and marks. Null when the step fails.
    std::shared_ptr<DAVEventAggregates> countEvent(Tables& tables, Counters& counters, DAVStoredRawEvent& event);
    [[nodiscard]] bool finishBundle(Tables& tables, DAVAudience& audience,
                                    const std::shared_ptr<DAVPBMeasurementBundle>& bundle, double earliest,
                                    DAVSequenceEvaluationTimestamps& sequenceTimestamps);

    const dispatch::QueueChecker worker_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const DAVEngineParts& parts_;
    const StoreUserProperty storeUserProperty_;
};

// Deletes the raw events up to the row ID and then, when no raw event of the fingerprint
// is left, its metadata (23119-23121 on failure). Worker queue, inside a transaction.
[[nodiscard]] bool DAVRemoveRawEventsAndMetadataFingerprint(DAVRawEventsTable& rawEvents, int64_t rowID,
                                                            int64_t fingerprint);
// Event parameters (DAVPBEventParam messages) of the sampling: "_sr" with the rate and
// "_efs" 1 are appended unless a parameter of the name is there (23156).
bool DAVHasProtoParameter(const foundation::Array& parameters, const std::string& name);
void DAVAddSamplingParam(const NANOMessage& event, int32_t rate);
void DAVAddExemptFromSamplingParam(const NANOMessage& event);
