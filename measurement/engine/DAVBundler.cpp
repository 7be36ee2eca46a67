// Bundling: the oldest run of raw events that share one metadata becomes one queued upload
// bundle, in one transaction per step.

#include "measurement/engine/DAVBundler.h"
#include "measurement/database/DAVRawEventsTable.h"

#include <cmath>

#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "platform/foundation/Bundle.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;
using Field = DAVPBMeasurementBundle::Field;

constexpr const char kUserEngagementEventName[] = "_e";
constexpr const char kEngagementTimeParameter[] = "_et";
// Read in two ways: an engagement event where it equals 1 can be dropped before bundling, and an
// event that merely has it, whatever the value, adds nothing to the engagement sum.
constexpr const char kFreshEngagementParameter[] = "_fr";
constexpr const char kLifetimeEngagementProperty[] = "_lte";
constexpr const char kSessionEngagementProperty[] = "_se";
constexpr const char kAutomaticOrigin[] = "auto";

// An addition overflows only when both operands have the same sign, so the sign of b picks the
// limit: INT64_MAX + 1 gives INT64_MAX, and INT64_MIN + -1 gives INT64_MIN.
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// The clock hour of a stored time: whole seconds (floored) divided by 3600.
int64_t hourOf(double timestamp) { return DAVTruncatedInt64(std::floor(timestamp)) / 3600; }

// The metadata row was missing or did not decode (as opposed to a failing statement).
bool isUnusableMetadata(const foundation::Error& error) { return !error || error.code == 2; }

// The user properties (DAVPBUserAttribute messages) of the bundle's metadata.
std::vector<NANOMessage> bundleUserAttributes(const std::shared_ptr<DAVPBMeasurementBundle>& bundle) {
    std::vector<NANOMessage> attributes;
    auto elements = NANOGetArray(bundle, Field::user_attributes, &DAVPBUserAttribute::messageClass());
    // A bundle whose array cannot be had counts as one without user properties, and the result is
    // then empty.
    for (const auto& element : elements.value_or(foundation::Array{}))
        attributes.push_back(NANOMessageFromValue(element));
    return attributes;
}

}  // namespace

// What one step has read of its run.
struct DAVBundler::Run {
    int64_t fingerprint = 0;
    // In the order read, with consecutive row IDs. bundleRun keeps plain pointers into these
    // objects, so the run must outlive its work on them.
    std::vector<std::unique_ptr<DAVStoredRawEvent>> rawEvents;
    // The last row accepted into the run, and the bound up to which its raw events are deleted; -1
    // until the first event is accepted.
    int64_t highestRowID = -1;
    // The row ID of the oldest raw event when it could not be read.
    std::optional<int64_t> unreadableRowID;
};

// Deletes the raw events up to rowID, then the metadata once no raw event refers to it any more.
// Answering false makes the step fail, so the surrounding transaction undoes whatever part was
// already deleted.
bool DAVRemoveRawEventsAndMetadataFingerprint(DAVRawEventsTable& rawEvents, int64_t rowID, int64_t fingerprint) {
    auto monitor = DAVMeasurementMonitor();
    foundation::Error error;
    if (!rawEvents.deleteRawEventsWithMaxRowID(rowID, &error)) {
        monitor->logWithLevel(1, 23119, "Unable to delete raw events. RowID, error", Value(rowID),
                              DAVErrorObject(error));
        return false;
    }
    // Asked after the deletion, so the rows just removed do not count. A run cut short by the
    // hour, size or count limit leaves events behind that still need this metadata for their own
    // bundle.
    auto remaining = rawEvents.containsRawEventWithMetadataFingerprint(fingerprint, &error);
    if (!remaining) {
        monitor->logWithLevel(1, 23120, "Unable to query existence of raw event. Metadata, error", Value(fingerprint),
                              DAVErrorObject(error));
        return false;
    }
    if (*remaining) return true;
    if (!rawEvents.deleteRawEventMetadataWithMetadataFingerprint(fingerprint, &error)) {
        monitor->logWithLevel(1, 23121, "Unable to delete raw event metadata. Metadata, error", Value(fingerprint),
                              DAVErrorObject(error));
        return false;
    }
    return true;
}

DAVBundler::DAVBundler(std::shared_ptr<dispatch::Queue> workerQueue,
                       std::shared_ptr<DAVPersistedConfig> persistedConfig, const DAVEngineParts& parts,
                       StoreUserProperty storeUserProperty)
    : worker_(std::move(workerQueue)), persistedConfig_(std::move(persistedConfig)), parts_(parts),
      storeUserProperty_(std::move(storeUserProperty)) {}

// Makes at most one bundle per call. True means the transaction committed and the step consumed
// events for a bundle, including one dropped by sampling; false covers both failure and nothing to
// bundle, so a caller cannot tell those apart from the result.
bool DAVBundler::bundleRawEvents() {
    worker_.assertCurrent();
    auto database = parts_.database();
    auto rawEvents = parts_.rawEvents();
    auto bundleQueue = parts_.bundleQueue();
    auto eventAggregates = parts_.eventAggregates();
    auto userAttributes = parts_.userAttributes();
    auto appMetadata = parts_.appMetadata();
    auto audience = parts_.audience();
    // Checked before the transaction opens, so an engine with a part not yet set up leaves the
    // database and the audience evaluator untouched.
    if (!database || !rawEvents || !bundleQueue || !eventAggregates || !userAttributes || !appMetadata || !audience) {
        return false;
    }
    // Holds references only; the shared pointers above keep the tables alive until the transaction
    // is over.
    Tables tables{*rawEvents, *bundleQueue, *eventAggregates, *userAttributes, *appMetadata};
    Outcome outcome = Outcome::Nothing;
    // A failed step skips endBundlingStep and rolls back. A step that found nothing still ends and
    // commits, because it may have deleted unreadable or rejected events, and those deletions must
    // last.
    const bool committed = database->performTransaction([&] {
        audience->beginBundlingStep();
        outcome = step(tables, *audience);
        return outcome != Outcome::Failed && audience->endBundlingStep();
    });
    return committed && outcome == Outcome::Consumed;
}

// Looks for the first run that can become a bundle. Each pass that loops again has first deleted
// the events that stood in the way, so the next pass starts from a different oldest event and the
// loop moves forward.
DAVBundler::Outcome DAVBundler::step(Tables& tables, DAVAudience& audience) {
    auto monitor = DAVMeasurementMonitor();
    for (;;) {
        foundation::Error error;
        auto fingerprint = tables.rawEvents.nextMetadataFingerprintToProcess(&error);
        if (!fingerprint) {
            // No fingerprint and no error means that no raw events are waiting.
            if (!error) return Outcome::Nothing;
            monitor->logWithLevel(1, 23095, "Unable to fetch next event metadata. Error", DAVErrorObject(error));
            return Outcome::Failed;
        }
        auto run = readRun(tables, *fingerprint);
        if (!run) return Outcome::Failed;
        // The oldest raw event cannot be read: it would come first at every step, so it goes.
        if (run->unreadableRowID) {
            // Only the unreadable row bounds the deletion; readable events after it stay and are
            // picked up by the next pass.
            if (!DAVRemoveRawEventsAndMetadataFingerprint(tables.rawEvents, *run->unreadableRowID, *fingerprint)) {
                return Outcome::Failed;
            }
            continue;
        }
        // Cleared because isUnusableMetadata judges by this value: an empty error counts as a
        // missing row and leads to deletion, so nothing from the earlier query may linger in it.
        error = foundation::Error();
        auto metadata = tables.rawEvents.queryRawEventsMetadataWithFingerprint(*fingerprint, &error);
        if (!metadata) {
            monitor->logWithLevel(1, 23098, "Unable to fetch event metadata. Metadata fingerprint, error",
                                  Value(*fingerprint), DAVErrorObject(error));
            // Events without their metadata can never make a bundle; a failing statement may pass.
            if (!isUnusableMetadata(error)) return Outcome::Failed;
            // Drops the whole run that was read, since all its events share the unusable metadata.
            // Further events with the same fingerprint meet the same fate on later passes.
            if (!DAVRemoveRawEventsAndMetadataFingerprint(tables.rawEvents, run->highestRowID, *fingerprint)) {
                return Outcome::Failed;
            }
            continue;
        }
        return bundleRun(tables, audience, *run, metadata);
    }
}

// The events are read in place from their rows where they can be (DAVStoredRawEvent.h): a
// run of a thousand is then carried into its bundle without an event object each.
std::optional<DAVBundler::Run> DAVBundler::readRun(Tables& tables, int64_t fingerprint) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    const int64_t maxEvents = config->uploadMaxEventsPerBundle();
    const int64_t maxSize = config->uploadMaxSizeLimitBytes();
    Run run;
    run.fingerprint = fingerprint;
    int64_t firstHour = -1;
    int64_t totalSize = 0;
    foundation::Error error;
    auto read = tables.rawEvents.rawEventRowsWithMetadataFingerprint(
        fingerprint, &error, [&](int64_t index, const DAVDatabase::Row& row) {
            // The index test lets the first event through even when the configured limit is 0 or
            // less. With a limit of 3, indexes 0, 1 and 2 are read and index 3 ends the run.
            if (index > 0 && index >= maxEvents) return false;
            foundation::Error rowError;
            auto rawEvent = DAVStoredRawEvent::fromRow(row, &rowError);
            if (!rawEvent) {
                monitor->logWithLevel(4, 23096, "Failed to bundle raw event. Error", DAVErrorObject(rowError));
                // An unreadable event further on merely ends the run, which is bundled without it.
                // It is dealt with once it has become the oldest.
                if (index == 0) {
                    auto rowID = row.find("rowid");
                    run.unreadableRowID = rowID != row.end() ? rowID->second.longLongValue() : 0;
                }
                return false;
            }
            // One bundle covers one clock hour: times 7199.9 and 7200.0 fall in hours 1 and 2 and
            // so go into separate bundles, however close they are.
            const int64_t hour = hourOf(rawEvent->timestamp());
            if (index == 0) {
                firstHour = hour;
            } else if (hour != firstHour || rawEvent->rowID() != run.highestRowID + 1) {
                return false;
            }
            // An event whose encoded size is unknown counts as 0 bytes and does not end the run.
            const int64_t size = int64_t(rawEvent->encodedSize().value_or(0));
            // The first event goes whatever its size, so one large event cannot stop bundling.
            if (index > 0 && totalSize + size >= maxSize) return false;
            totalSize += size;
            run.highestRowID = rawEvent->rowID();
            run.rawEvents.push_back(std::move(rawEvent));
            return true;
        });
    // Tested before the emptiness check, since such a run holds no events and would otherwise be
    // reported as an inconsistent state and fail the step.
    if (run.unreadableRowID) return run;
    if (!read || run.rawEvents.empty()) {
        monitor->logWithLevel(1, 23097, "Inconsistent state, raw event is expected. Error", DAVErrorObject(error));
        return std::nullopt;
    }
    return run;
}

// Turns one run into a queued bundle: rejects events, counts and evaluates the rest, updates
// engagement, samples, fills in the bundle's own fields, inserts it and deletes the run. Each part
// relies on the ones before it, and a failure anywhere returns Failed so that the transaction
// undoes them all.
DAVBundler::Outcome DAVBundler::bundleRun(Tables& tables, DAVAudience& audience, Run& run,
                                          const std::shared_ptr<DAVPBMeasurementBundle>& bundle) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    const NANOMessage message = bundle;

    // Rejection.
    std::vector<DAVStoredRawEvent*> events;
    for (const auto& event : run.rawEvents) {
        // Rejected events are left out of the bundle only; they stay in the run and are deleted
        // with it through its highest row ID.
        if (config->isEventBlacklisted(event->name())) {
            monitor->logWithLevel(4, 23099, "Rejected event. Event name",
                                  Value(DAVFormattedEventName(Value(event->name()))));
            continue;
        }
        if (config->redundantEngagementRemovalEnabled() && event->name() == kUserEngagementEventName &&
            event->int64Parameter(kFreshEngagementParameter) == 1) {
            // Dropped without a log entry. An engagement event without the parameter, or with a
            // value other than 1, is kept.
            continue;
        }
        events.push_back(event.get());
    }
    // Nothing is not a failure, so the deletion is committed, yet bundleRawEvents answers false
    // for this step.
    if (events.empty()) {
        if (!DAVRemoveRawEventsAndMetadataFingerprint(tables.rawEvents, run.highestRowID, run.fingerprint)) {
            return Outcome::Failed;
        }
        monitor->logWithLevel(4, 23100, "Rejected all events.");
        return Outcome::Nothing;
    }

    // Time span and session start.
    double earliest = events.front()->timestamp();
    double latest = earliest;
    bool hasSessionStart = false;
    std::optional<double> sessionStartEvaluationTime;
    for (const auto& event : events) {
        // Only kept events count towards the span. The minimum and maximum are searched for
        // because rows come in row order, which need not be the order of their timestamps.
        earliest = std::min(earliest, event->timestamp());
        latest = std::max(latest, event->timestamp());
        if (event->name() == kSessionStartEventName) {
            hasSessionStart = true;
            // With several session starts in the run, the last one read gives the time. Under the
            // bundle timestamp setting it stays empty, and the evaluator uses each property's own
            // set time.
            if (!config->isPropertyFilterResultBundleTimestampEnabled())
                sessionStartEvaluationTime = event->timestamp();
        }
    }
    if (hasSessionStart) {
        if (config->isAudienceScopedFiltersEnabled()) {
            (void)audience.clearEvaluationResultsForSessionScopedFilters();
            // Session-scoped results have just been cleared, so the properties already on the
            // bundle are evaluated again for the new session. No sequence times are passed, as no
            // event has been evaluated yet.
            for (const auto& attribute : bundleUserAttributes(bundle)) {
                if (!audience.evaluateFiltersForNanoUserProperty(attribute, nullptr, sessionStartEvaluationTime)) {
                    return Outcome::Failed;
                }
            }
        }
        if (config->isSessionScopedEventAggregatesEnabled()) {
            foundation::Error error;
            // Must come before the events are counted, or this run's events would be added to the
            // previous session's counts.
            if (!tables.eventAggregates.clearCurrentSessionCounts(&error)) {
                monitor->logWithLevel(1, 23185, "Failed to clear event session counts. Error", DAVErrorObject(error));
                return Outcome::Failed;
            }
        }
    }
    // Set before finishBundle, which reads the end time back from the message.
    NANOSetInt64(message, Field::bundle_start_time_ms, DAVMillisecondsFromSeconds(earliest));
    NANOSetInt64(message, Field::bundle_end_time_ms, DAVMillisecondsFromSeconds(latest));

    // Per event. The daily counts and each name's aggregates are read once and kept for the
    // step: nothing else writes them while its transaction runs, so every event sees what
    // the events before it left, as if each were read and written per event.
    Counters counters;
    foundation::Error countsError;
    counters.dailyCounts = tables.appMetadata.dailyCounts(&countsError);
    if (!counters.dailyCounts) {
        monitor->logWithLevel(1, 23101, "Failed to query daily event counts. Error", DAVErrorObject(countsError));
        return Outcome::Failed;
    }
    DAVSequenceEvaluationTimestamps sequenceTimestamps;
    bool isRealtime = false;
    int64_t engagement = 0;
    for (auto* event : events) {
        // Counting goes first: the evaluation gets aggregates that include this event, and the
        // stored event gets its previous timestamp and its final conversion and real-time marks.
        auto aggregates = countEvent(tables, counters, *event);
        if (!aggregates) return Outcome::Failed;
        // Sums the engagement time of the events without the fresh parameter. Values of 3000 and
        // 4500, and a 2000 on an event that has it, give 7500.
        if (!event->hasParameter(kFreshEngagementParameter)) {
            if (auto time = event->int64Parameter(kEngagementTimeParameter))
                engagement = saturatingAdd(engagement, *time);
        }
        if (!audience.evaluateFiltersForEvent(*event, *aggregates, sequenceTimestamps)) return Outcome::Failed;
        // One real-time event makes the whole bundle real-time. Read after countEvent, which can
        // set or clear the mark.
        isRealtime = isRealtime || event->isRealtime();
    }
    // One write per name after the loop, however often the name occurred. All events of a name
    // share one aggregates object, so it now holds the final counts.
    for (const auto& [name, aggregates] : counters.aggregatesByName) {
        foundation::Error error;
        if (!tables.eventAggregates.updateEventAggregates(aggregates.get(), &error)) {
            monitor->logWithLevel(1, 23108, "Failed to update event aggregates. Error", DAVErrorObject(error));
            return Outcome::Failed;
        }
    }

    // Engagement.
    if (!updateUserEngagement(engagement, bundle, false)) return Outcome::Failed;
    if (config->isSessionScopedUserEngagementEnabled()) {
        // On a session start the old total goes first, so that the update below starts from this
        // run's engagement instead of adding to the previous session's.
        if (hasSessionStart) {
            foundation::Error error;
            // A false result without an error is accepted; only a reported error fails the step.
            if (!tables.userAttributes.deleteUserAttributeWithName(kSessionEngagementProperty, &error) && error) {
                monitor->logWithLevel(1, 23188, "Unable to delete session engagement property on session start. Error",
                                      DAVErrorObject(error));
                return Outcome::Failed;
            }
        }
        if (!updateUserEngagement(engagement, bundle, true)) return Outcome::Failed;
    } else {
        foundation::Error error;
        // Repeated for each bundle while the setting is off, so a total stored while it was on
        // does not linger.
        if (!tables.userAttributes.deleteUserAttributeWithName(kSessionEngagementProperty, &error) && error) {
            monitor->logWithLevel(1, 23189,
                                  "Unable to delete session engagement property when feature is disabled. Error",
                                  DAVErrorObject(error));
            return Outcome::Failed;
        }
    }

    // Sampling, on the events' messages; without it the events go from their rows into
    // the bundle's bytes.
    DAVEncodedEvents encodedEvents;
    // Debug mode bypasses sampling, so there all kept events reach the bundle.
    if (config->isEventSamplingEnabled() && !monitor->isDebugModeEnabled()) {
        std::vector<NANOMessage> protoEvents;
        protoEvents.reserve(events.size());
        for (const auto* event : events) protoEvents.push_back(event->protoEvent());
        foundation::Error error;
        auto sampled = sampleEvents(protoEvents, &error);
        if (!sampled) return Outcome::Failed;
        if (sampled->empty()) {
            monitor->logWithLevel(4, 23159, "Bundle was dropped because no events were left after sampling");
            // The events are used up although no bundle is queued, hence Consumed. The counts,
            // aggregates and engagement written above are committed with the deletion: sampling
            // thins out what is sent, not what is counted.
            return DAVRemoveRawEventsAndMetadataFingerprint(tables.rawEvents, run.highestRowID, run.fingerprint)
                       ? Outcome::Consumed
                       : Outcome::Failed;
        }
        for (const auto& proto : *sampled) {
            // A message that is null or cannot be encoded fails the step; skipping it would lose
            // the event, since its row is deleted with the run.
            auto bytes = proto ? proto->protoBuffer() : std::nullopt;
            if (!bytes) return Outcome::Failed;
            encodedEvents.append(*bytes);
        }
    } else {
        for (const auto* event : events) {
            if (!encodedEvents.append(*event)) return Outcome::Failed;
        }
    }
    // Comes after sampling so that a bundle dropped there uses up no bundle index and leaves the
    // last bundle times as they were.
    if (!finishBundle(tables, audience, bundle, earliest, sequenceTimestamps)) return Outcome::Failed;

    foundation::Error error;
    if (!tables.bundleQueue.insertBundle(bundle, encodedEvents, isRealtime, &error)) {
        monitor->logWithLevel(1, 23115, "Unable to insert bundle. Error", DAVErrorObject(error));
        return Outcome::Failed;
    }
    monitor->logWithLevel(7, 23116, "Bundle added to the upload queue. BundleID, timestamp (ms)",
                          Value(int64_t(NANOGetInt32(message, Field::bundle_index))),
                          Value(NANOGetInt64(message, Field::bundle_end_time_ms)));
    // Deleted in the same transaction as the insertion: either the bundle is queued and its events
    // are gone, or both are undone, so a failure neither loses events nor bundles them twice.
    return DAVRemoveRawEventsAndMetadataFingerprint(tables.rawEvents, run.highestRowID, run.fingerprint)
               ? Outcome::Consumed
               : Outcome::Failed;
}

// Settles an event's conversion and real-time marks against the daily limits and adds it to its
// name's aggregates. Null means failure, and the caller must then abandon the step, because the
// shared counters may already have changed.
std::shared_ptr<DAVEventAggregates> DAVBundler::countEvent(Tables& tables, Counters& counters,
                                                           DAVStoredRawEvent& stored) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    const std::string name = stored.name();
    // The marks change the event object; most events need none and keep their row's form.
    if (config->isEventCustomConversion(name) && stored.event()) stored.event()->setConversion(true);

    foundation::Error error;
    const auto& counts = counters.dailyCounts;
    bool saveCounts = false;
    // Only conversions with a public name use up the daily allowance; others keep their mark
    // without being counted.
    if (DAVEventUtilIsPublicName(Value(name)) && stored.isConversion()) {
        const auto& event = stored.event();
        // With a limit of 2, the counts 0 and 1 let an event through and raise the count, and the
        // third conversion of the day loses its mark but is still bundled.
        if (counts->conversionsCount() < config->maxConversionsPerDay()) {
            counts->incrementCountsForCurrentDay(tables.appMetadata.currentDay(), false, true);
            saveCounts = true;
        } else {
            event->setConversion(false);
            monitor->logWithLevel(4, 23102, "Too many conversion events. Not logging event as conversion. Name, limit",
                                  Value(DAVFormattedEventName(Value(name))),
                                  Value(int64_t(config->maxConversionsPerDay())));
        }
    }
    // Tested after the conversion limit: an event that has just lost its conversion mark gets here
    // only if it was real-time in its own right. A conversion that kept its mark becomes real-time
    // below, subject to the limit where that applies.
    if ((stored.isRealtime() || stored.isConversion()) && stored.event()) {
        const auto& event = stored.event();
        const Value formattedName(DAVFormattedEventName(Value(name)));
        const Value parameters(DAVFormattedParametersDescription(Value(event->parameters())));
        if (DAVIsSubjectToMaxRealtimeCountPerDay(*event)) {
            if (counts->realtimeCount() < config->maxRealtimeEventCountPerDay()) {
                counts->incrementRealtimeCountsForCurrentDay(tables.appMetadata.currentDay());
                event->setRealtime(true);
                saveCounts = true;
                monitor->logWithLevel(7, 23103,
                                      "Event is under real-time event count daily limit. Marking the event as "
                                      "real-time. Event name, parameters",
                                      formattedName, parameters);
            } else {
                event->setRealtime(false);
                monitor->logWithLevel(4, 23104,
                                      "Number of real-time events is over the real-time event count daily limit. "
                                      "Event is no longer real-time. Event name, parameters",
                                      formattedName, parameters);
            }
        } else {
            // Neither checks nor raises the real-time count, so these events take nothing from the
            // allowance of the limited ones.
            event->setRealtime(true);
            monitor->logWithLevel(7, 23105,
                                  "Event is not subject to real-time event count daily limit. Marking an event as "
                                  "real-time. Event name, parameters",
                                  formattedName, parameters);
        }
    }
    // One write covers both counters, and an event that changed neither causes none.
    if (saveCounts && !tables.appMetadata.updateDailyCounts(counts.get(), &error)) {
        monitor->logWithLevel(1, 23106, "Failed to update daily event counts. Name, error",
                              Value(DAVFormattedEventName(Value(name))), DAVErrorObject(error));
        return nullptr;
    }

    // A reference to the map's slot, which is created null on first use. The failure paths erase
    // it again, so the map keeps no null entry.
    auto& aggregates = counters.aggregatesByName[name];
    if (!aggregates) {
        // Cleared because the error alone tells a failed query from a name that has no aggregates
        // yet.
        error = foundation::Error();
        aggregates = tables.eventAggregates.eventAggregatesWithName(name, &error);
        if (!aggregates && error) {
            monitor->logWithLevel(1, 23107, "Failed to query event aggregates. Name, error",
                                  Value(DAVFormattedEventName(Value(name))), DAVErrorObject(error));
            counters.aggregatesByName.erase(name);
            return nullptr;
        }
        if (!aggregates) {
            // The first event of a name starts at 1 in all three counts, which already include it.
            // Returning here avoids counting it twice, and it gets no previous timestamp because
            // there was no earlier event.
            aggregates = DAVEventAggregates::initWithName(name, 1, 1, 1, stored.timestamp());
            if (!aggregates) {
                monitor->logWithLevel(1, 23108, "Failed to update event aggregates. Error", Value(name));
                counters.aggregatesByName.erase(name);
                return nullptr;
            }
            return aggregates;
        }
    }
    // Must be read before setLastFireTimestamp below, or the event would get its own time as the
    // previous one. For a name last fired at 100 and now at 160, the event carries 100 and the
    // aggregates move on to 160.
    stored.setPreviousTimestamp(aggregates->lastFireTimestamp());
    aggregates->incrementCurrentBundleCount();
    aggregates->incrementLifetimeCount();
    aggregates->incrementCurrentSessionCount();
    aggregates->setLastFireTimestamp(stored.timestamp());
    return aggregates;
}

// Fills in what belongs to the bundle as a whole. It relies on the end time being set, the events
// evaluated and the engagement properties added, and it advances the stored bundle index, so it
// must run once per bundle.
bool DAVBundler::finishBundle(Tables& tables, DAVAudience& audience,
                              const std::shared_ptr<DAVPBMeasurementBundle>& bundle, double earliest,
                              DAVSequenceEvaluationTimestamps& sequenceTimestamps) {
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    const NANOMessage message = bundle;
    // Taken back from the message, so the stored end time has the millisecond precision of the one
    // sent.
    const double latest = double(NANOGetInt64(message, Field::bundle_end_time_ms)) / 1000.0;

    foundation::Error error;
    auto appMetadata = tables.appMetadata.queryAppMetadata(&error);
    if (!appMetadata) {
        monitor->logWithLevel(1, 23111, "Unable to fetch app metadata for bundling events. Error",
                              DAVErrorObject(error));
        return false;
    }
    // Both are read before the setters below replace them with this bundle's times.
    const double previousStart = appMetadata->lastBundleStartTimestamp();
    const double previousEnd = appMetadata->lastBundleEndTimestamp();
    if (previousEnd > 0) {
        NANOSetInt64(message, Field::previous_bundle_end_time_ms, DAVMillisecondsFromSeconds(previousEnd));
    }
    // A known end time stands in for a missing start: with start 0 and end 50, both previous
    // fields become 50000 ms. With both at 0, as before a first bundle, neither field is set.
    if (previousStart > 0 || previousEnd > 0) {
        NANOSetInt64(message, Field::previous_bundle_start_time_ms,
                     DAVMillisecondsFromSeconds(previousStart > 0 ? previousStart : previousEnd));
    }
    // The index is raised and stored in the same transaction as the bundle, so a step that rolls
    // back gives its index back.
    appMetadata->incrementLastBundleIndex();
    appMetadata->setLastBundleStartTimestamp(earliest);
    appMetadata->setLastBundleEndTimestamp(latest);
    NANOSetInt32(message, Field::bundle_index, appMetadata->lastBundleIndex());
    if (!tables.appMetadata.updateAppMetadata(appMetadata.get(), &error)) {
        monitor->logWithLevel(1, 23112, "Unable to update the app metadata. Error", DAVErrorObject(error));
        return false;
    }

    const std::optional<double> evaluationTime =
        config->isPropertyFilterResultBundleTimestampEnabled() ? std::optional<double>(earliest) : std::nullopt;
    // Evaluated after the events, with the sequence times they filled in, and after
    // updateUserEngagement, so that the new engagement totals are evaluated too.
    for (const auto& attribute : bundleUserAttributes(bundle)) {
        if (!audience.evaluateFiltersForNanoUserProperty(attribute, &sequenceTimestamps, evaluationTime)) return false;
    }
    foundation::Array results;
    // Read last, when all events and properties of the bundle have been evaluated.
    if (!audience.resultsForBundling(results)) {
        monitor->logWithLevel(1, 23113, "Unable to read audience evaluation results");
        return false;
    }
    if (!results.empty()) NANOSetArray(message, Field::audience_evaluation_results, results);
    if (auto experimentIDs = config->experimentIDs(); !experimentIDs.empty()) {
        foundation::Array ids;
        for (auto& id : experimentIDs) ids.push_back(Value(std::move(id)));
        NANOSetArray(message, Field::experiment_ids, ids);
    }
    // The sampling stamp is outside the transaction: a rolled-back step does not sample again.
    auto monitoringData = monitor->monitoringDataForDispatchWithSamplePeriod(
        config->monitoringSamplePeriod(), persistedConfig_->lastMonitorDataSampledTimestamp());
    // The stamp moves only when there was data to send; empty or absent data leaves the sample
    // period running from the earlier stamp.
    if (monitoringData && !monitoringData->empty()) {
        NANOSetString(message, Field::monitoring_data, Value(*monitoringData));
        persistedConfig_->setLastMonitorDataSampledTimestamp(foundation::Clock::current()->now());
    }
    // A negative version leaves the field unset; version 0 is sent.
    if (const int64_t version = config->version(); version >= 0) NANOSetInt64(message, Field::config_version, version);
    // Tries the engine's identity first and the main bundle's identifier second. If neither gives
    // an ID the field is set to an empty string, and the bundle still goes out.
    if (auto appID = NANOGetString(message, Field::app_id); !appID || appID->empty()) {
        auto identity = parts_.identity();
        std::optional<std::string> filled = identity ? identity->appID() : std::nullopt;
        if (!filled || filled->empty()) {
            auto mainBundle = foundation::Bundle::mainBundle();
            filled = mainBundle ? mainBundle->bundleIdentifier() : std::nullopt;
        }
        NANOSetString(message, Field::app_id, Value(filled.value_or("")));
        monitor->logWithLevel(4, 23114, "Added missing App ID to event metadata.");
    }
    return true;
}

// Adds the run's engagement to a running total, lifetime or session, and puts the new total both
// in the user property store and in the bundle's copy of the properties. The bundle's metadata was
// recorded with the events, so without the second part it would be sent with an outdated total.
bool DAVBundler::updateUserEngagement(int64_t engagement, const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                      bool sessionScoped) {
    auto monitor = DAVMeasurementMonitor();
    if (engagement < 0) {
        monitor->logWithLevel(1, 23186, "User engagement time is negative.");
        return false;
    }
    // Without new engagement neither the stored property nor the bundle's entry is touched, and
    // the set time stays as it was.
    if (engagement == 0) return true;
    auto userAttributes = parts_.userAttributes();
    if (!userAttributes) return false;
    // Falls back to the lifetime property when the session setting is off, even if the caller
    // asked for the session one.
    const char* name = sessionScoped && DAVRemoteConfig::current()->isSessionScopedUserEngagementEnabled()
                           ? kSessionEngagementProperty
                           : kLifetimeEngagementProperty;
    foundation::Error error;
    auto stored = userAttributes->userAttributeWithName(name, &error);
    // No property and no error is the normal first use; the total then starts from this run's
    // engagement.
    if (!stored && error) {
        monitor->logWithLevel(1, 23187, "Failed to query for user engagement user property. Name, error",
                              Value(DAVFormattedUserPropertyName(Value(name))), DAVErrorObject(error));
        return false;
    }
    int64_t total = engagement;
    // A stored 5000 and an engagement of 7500 give 12500. A stored value that is not an integer is
    // replaced, not added to.
    if (stored && stored->value() && stored->value()->isInt64()) {
        total = saturatingAdd(engagement, stored->value()->int64Value());
    }
    const double now = foundation::Clock::current()->now();
    auto attribute = DAVUserAttribute::initWithOrigin(kAutomaticOrigin, name, DAVValue::initWithInt64(total), now);
    // Runs inside the step's transaction. If storing fails the step fails, so the bundle does not
    // carry a total that the store lacks.
    if (!attribute || !storeUserProperty_(*attribute)) return false;

    const NANOMessage message = bundle;
    auto elements = NANOGetArray(message, Field::user_attributes, &DAVPBUserAttribute::messageClass())
                        .value_or(foundation::Array{});
    // The name is looked up through the whole array, and each entry that matches gets the new
    // total and time. Only if none did is an entry appended, which keeps the property from
    // appearing twice.
    bool found = false;
    for (auto& element : elements) {
        NANOMessage entry = NANOMessageFromValue(element);
        if (NANOGetString(entry, DAVPBUserAttribute::name) != name) continue;
        NANOSetInt64(entry, DAVPBUserAttribute::int_value, total);
        NANOSetInt64(entry, DAVPBUserAttribute::set_time_ms, DAVMillisecondsFromSeconds(now));
        found = true;
    }
    if (!found) {
        auto proto = attribute->protoUserAttribute();
        if (!proto) return false;
        elements.push_back(NANOMessageValue(proto));
    }
    // Written back to the message so that an appended entry reaches the bundle.
    NANOSetArray(message, Field::user_attributes, elements);
    return true;
}
