// Event sampling: of an event name with a sampling rate N only about one in N instances
// reaches the bundle, the first of each day always; the state lives in the name's aggregates.

#include <cmath>
#include <map>

#include "measurement/engine/DAVBundler.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVEventDecomposition.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBEventParam.h"
#include "platform/foundation/RandomNumber.h"

namespace {

using foundation::Value;

constexpr const char kSamplingRateParameter[] = "_sr";
constexpr const char kExemptFromSamplingParameter[] = "_efs";
constexpr double kSecondsPerDay = 86400;

foundation::Array parametersOf(const NANOMessage& event) {
    // An event with no parameter array reads as having no parameters, so callers need no separate
    // check. The result is a local array: additions reach the event once NANOSetArray stores it
    // back.
    return NANOGetArray(event, DAVPBEvent::params, &DAVPBEventParam::messageClass()).value_or(foundation::Array{});
}

// The parameters as name → value, for log lines; one without a name is left out.
foundation::Dictionary parametersByName(const foundation::Array& parameters) {
    foundation::Dictionary byName;
    for (const auto& element : parameters) {
        NANOMessage parameter = NANOMessageFromValue(element);
        if (auto name = NANOGetString(parameter, DAVPBEventParam::name)) {
            // Of two parameters with the same name the later one wins here, whereas
            // parameterNamed() returns the first. A value that cannot be read is logged as an
            // empty Value.
            byName[*name] = DAVEventParamProtoValue(parameter).value_or(Value());
        }
    }
    return byName;
}

std::optional<NANOMessage> parameterNamed(const foundation::Array& parameters, const std::string& name) {
    for (const auto& element : parameters) {
        NANOMessage parameter = NANOMessageFromValue(element);
        // A parameter without a name gives an empty optional, which equals no string, so it cannot
        // match even an empty `name`.
        if (NANOGetString(parameter, DAVPBEventParam::name) == name) return parameter;
    }
    return std::nullopt;
}

// Appends an integer parameter unless one of that name is there (23156).
bool addIntParameter(const NANOMessage& event, const char* name, int64_t value) {
    auto parameters = parametersOf(event);
    if (DAVHasProtoParameter(parameters, name)) {
        DAVMeasurementMonitor()->logWithLevel(4, 23156, "Event parameter already exists. Parameter name",
                                              Value(DAVFormattedParameterName(Value(name))));
        // An existing parameter keeps its value, even if it differs from the one passed in, and
        // counts as success. False is left for a parameter message that could not be created.
        return true;
    }
    auto parameter = DAVPBEventParam::initWithMessageInfo(nullptr);
    if (!parameter) return false;
    NANOSetString(parameter, DAVPBEventParam::name, Value(name));
    NANOSetInt64(parameter, DAVPBEventParam::int_value, value);
    parameters.push_back(NANOMessageValue(parameter));
    NANOSetArray(event, DAVPBEvent::params, parameters);
    return true;
}

// The day number of a time in seconds, in the account's time zone; clamped to 32 bits.
int32_t dayNumber(double seconds, int32_t offsetMinutes) {
    // The offset is added before dividing, so the day changes at the account's midnight. For
    // example, 1700000000 s is day 19675 at offset 0, but with 120 minutes added it becomes
    // 1700007200 s, day 19676.
    const int64_t day = DAVTruncatedInt64((seconds + double(offsetMinutes) * 60) / kSecondsPerDay);
    return int32_t(std::clamp<int64_t>(day, INT32_MIN, INT32_MAX));
}

}  // namespace

bool DAVHasProtoParameter(const foundation::Array& parameters, const std::string& name) {
    return parameterNamed(parameters, name).has_value();
}

void DAVAddSamplingParam(const NANOMessage& event, int32_t rate) {
    // A failure is only logged: sampleEvents() still keeps the event, just without the mark.
    if (!addIntParameter(event, kSamplingRateParameter, rate)) {
        DAVMeasurementMonitor()->logWithLevel(1, 23153, "Failed to create sampling rate parameter");
    }
}

void DAVAddExemptFromSamplingParam(const NANOMessage& event) {
    if (!addIntParameter(event, kExemptFromSamplingParameter, 1)) {
        DAVMeasurementMonitor()->logWithLevel(1, 23158, "Failed to create exempt from sampling parameter");
    }
}

bool DAVBundler::canEventBeSampled(const NANOMessage& event) const {
    auto config = DAVRemoteConfig::current();
    auto name = NANOGetString(event, DAVPBEvent::name).value_or("");
    // False here does not drop an event: sampleEvents() keeps such an event without a roll. A
    // missing name is looked up as an empty string.
    if (!config->isEventSamplingEnabled() || !config->eventHasSamplingRate(name)) return false;
    if (config->samplingRateForEvent(name) > 1) return true;
    DAVMeasurementMonitor()->logWithLevel(4, 23154, "Invalid sampling rate provided");
    return false;
}

// With a rate of 4 the draw is 0 to 3 and 0 passes. The rate must be positive, since a negative
// one would turn into a huge unsigned bound; sampleEvents() rolls after canEventBeSampled() has
// required a rate above 1.
bool DAVBundler::isEventBundledAfterRoll(int32_t rate) { return foundation::randomUniform(uint32_t(rate)) == 0; }

std::optional<std::vector<NANOMessage>> DAVBundler::sampleEvents(const std::vector<NANOMessage>& events,
                                                                 foundation::Error* error) {
    foundation::Error ignored;
    // The code below dereferences `error` to log it and to tell a missing row from a failed query,
    // so a null argument is replaced by a local one.
    if (!error) error = &ignored;
    auto monitor = DAVMeasurementMonitor();
    auto config = DAVRemoteConfig::current();
    auto eventAggregates = parts_.eventAggregates();
    if (!eventAggregates) {
        DAVSetError(error, 2, "Database not open");
        return std::nullopt;
    }
    auto all = eventAggregates->allEventAggregates(error);
    if (!all) {
        monitor->logWithLevel(1, 23157, "Unable to query all event aggregates for cache. error",
                              DAVErrorObject(*error));
        return std::nullopt;
    }
    std::map<std::string, std::shared_ptr<DAVEventAggregates>> aggregatesByName;
    for (const auto& aggregates : *all) {
        if (aggregates && !aggregates->name().empty()) aggregatesByName[aggregates->name()] = aggregates;
    }
    // Null means the name has no stored aggregates. Such an event is still rolled and judged, but
    // nothing about it can be remembered. The pointer stays valid because the map is not changed
    // after it has been filled.
    auto aggregatesNamed = [&](const std::string& name) -> DAVEventAggregates* {
        auto found = aggregatesByName.find(name);
        return found == aggregatesByName.end() ? nullptr : found->second.get();
    };
    const int32_t offsetMinutes = config->analyticsAccountTimeZoneOffsetMinutes();

    std::vector<NANOMessage> kept;
    // Order matters: each event updates the in-memory state of its name, and later events read it.
    // An extra-parameter event therefore has to come after its parent to share the parent's fate.
    for (const auto& event : events) {
        auto name = NANOGetString(event, DAVPBEvent::name);
        if (!name || name->empty()) {
            monitor->logWithLevel(1, 23155, "Dropping event at sampling. Event has no name");
            continue;
        }
        const auto parameters = parametersOf(event);
        std::optional<int64_t> complexEventID;
        std::optional<std::string> parentName;
        if (auto found = parameterNamed(parameters, kDAVExtraParamEventIDParameter)) {
            complexEventID = NANOGetInt64(*found, DAVPBEventParam::int_value);
        }
        if (auto found = parameterNamed(parameters, kDAVExtraParamMainEventNameParameter)) {
            parentName = NANOGetString(*found, DAVPBEventParam::string_value);
        }

        // Extra-parameter events follow their parent.
        if (*name == kDAVExtraParamEventName) {
            if (!complexEventID || !parentName) {
                monitor->logWithLevel(1, 23160,
                                      "Missing parameter(s) from an extra param event. Event name, parameters",
                                      Value(DAVFormattedEventName(Value(*name))),
                                      Value(DAVFormattedParametersDescription(Value(parametersByName(parameters)))));
                continue;
            }
            if (auto* parent = aggregatesNamed(*parentName)) {
                // If the parent with ID 7 was sampled out, its extra events with ID 7 are dropped
                // too, while one with ID 8 is kept. Because this state is stored, it also works
                // when the extra events come in a later bundle.
                if (parent->lastSampledComplexEventID() == complexEventID) continue;
                // The extra event takes over the marks its parent got; a rate of 1 stands for a
                // parent that was not sampled. Without aggregates for the parent it is kept
                // unmarked.
                if (parent->lastSamplingRate() > 1) DAVAddSamplingParam(event, parent->lastSamplingRate());
                if (parent->lastExemptFromSampling()) DAVAddExemptFromSamplingParam(event);
            }
            kept.push_back(event);
            continue;
        }

        auto* aggregates = aggregatesNamed(*name);
        // Clears what the previous instance of this name left behind, so that its marks do not
        // pass to this event's extra events. The state stays if this event carries the very ID
        // that was sampled out last. The test for an ID comes first because two empty optionals
        // compare equal and would wrongly prevent the reset.
        if (aggregates && !(complexEventID && aggregates->lastSampledComplexEventID() == complexEventID)) {
            aggregates->setLastSampledComplexEventID(std::nullopt);
            aggregates->setLastSamplingRate(1);
            aggregates->setLastExemptFromSampling(false);
        }
        const double time = double(NANOGetInt64(event, DAVPBEvent::time_ms)) / 1000.0;
        const int32_t day = dayNumber(time, offsetMinutes);
        // Called for kept events alone. Were a dropped event recorded, the next one that day would
        // no longer count as the day's first.
        auto markBundled = [&] {
            if (!aggregates) return;
            aggregates->setLastBundledTimestamp(time);
            aggregates->setLastBundledDay(day);
        };
        if (!canEventBeSampled(event)) {
            markBundled();
            kept.push_back(event);
            continue;
        }
        const int32_t rate = config->samplingRateForEvent(*name);
        if (isEventBundledAfterRoll(rate)) {
            if (aggregates) {
                aggregates->setLastSamplingRate(rate);
                // With no sampled-out ID left, the extra events of this instance pass the check
                // above.
                aggregates->setLastSampledComplexEventID(std::nullopt);
            }
            markBundled();
            DAVAddSamplingParam(event, rate);
            kept.push_back(event);
            continue;
        }
        // Lost its roll: the first instance of its day goes all the same, marked exempt.
        bool exempt = false;
        // With the time zone setting on, the calendar day in the account's zone decides; otherwise
        // a full 24 hours must lie between the two times. An event at 00:10 after one bundled at
        // 23:50 is exempt by the first rule but not by the second.
        if (config->isTimeZoneOffsetEnabled()) {
            int32_t lastDay = aggregates ? aggregates->lastBundledDay() : 0;
            if (lastDay == 0) {
                // Day 0 means no bundled day is recorded, so the event's own previous time stands
                // in. If that is 0 as well, it gives day 0, and a present-day event counts as the
                // first of its day.
                lastDay = dayNumber(double(NANOGetInt64(event, DAVPBEvent::previous_time_ms)) / 1000.0, offsetMinutes);
            }
            exempt = lastDay != day;
        } else {
            const double lastBundled = aggregates ? aggregates->lastBundledTimestamp() : 0;
            // The distance counts in both directions, so an event a day or more older than the
            // last bundled one is exempt too. With nothing bundled yet the last time is 0, which
            // makes a present-day event exempt.
            exempt = std::fabs(lastBundled - time) >= kSecondsPerDay;
        }
        if (aggregates) aggregates->setLastSamplingRate(rate);
        if (exempt) {
            // Must follow the day comparison, which needs the previous bundled day and time that
            // this overwrites.
            markBundled();
            if (aggregates) aggregates->setLastExemptFromSampling(true);
            DAVAddSamplingParam(event, rate);
            DAVAddExemptFromSamplingParam(event);
            kept.push_back(event);
        } else if (complexEventID && aggregates) {
            // Remembers the dropped event so that its extra events are dropped as well. An event
            // without an ID leaves nothing to remember, as extra events refer to their parent by
            // ID.
            aggregates->setLastSampledComplexEventID(complexEventID);
        }
    }

    // Every name's state goes back into its stored aggregates.
    for (const auto& [name, memory] : aggregatesByName) {
        // The row is read afresh and just the sampling fields are copied, leaving its other values
        // as stored.
        auto stored = eventAggregates->eventAggregatesWithName(name, error);
        if (!stored) {
            // No row and no error means the name has no stored aggregates now, which is no
            // failure.
            if (!*error) continue;
            monitor->logWithLevel(1, 23151, "Unable to query event aggregates to update database. Name, error",
                                  Value(DAVFormattedEventName(Value(name))), DAVErrorObject(*error));
            return std::nullopt;
        }
        // A time of 0 means nothing was bundled under this name, so the stored time is left alone.
        if (memory->lastBundledTimestamp() != 0) stored->setLastBundledTimestamp(memory->lastBundledTimestamp());
        stored->setLastSamplingRate(memory->lastSamplingRate());
        stored->setLastSampledComplexEventID(memory->lastSampledComplexEventID());
        stored->setLastExemptFromSampling(memory->lastExemptFromSampling());
        stored->setLastBundledDay(memory->lastBundledDay());
        if (!eventAggregates->updateEventAggregates(stored.get(), error)) {
            monitor->logWithLevel(1, 23152,
                                  "Failed to update event aggregates after removing removing events due to sampling. "
                                  "Error",
                                  DAVErrorObject(*error));
            // Rows written earlier in this loop are undone when the surrounding step rolls back
            // its transaction.
            return std::nullopt;
        }
    }
    // An empty list is a valid result, meaning every event was dropped, and differs from the empty
    // optional returned on failure.
    return kept;
}
