// The analytics layer's event road: the two entries, the timestamp and the gate, the
// decision step on "DAVAnalyticsQueue" with the interceptor, the hand-off to the engine
// and the listeners.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/engine/DAVIntakeFront.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVEventDecomposition.h"
#include "measurement/foundation/DAVEventParameterUtil.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kAppOrigin[] = "app";
constexpr const char kAdsOrigin[] = "am";

// Runs the block at once on "DAVAnalyticsQueue", else through the gate.
void onSerialQueueOrThroughGate(dispatch::Block block) {
    if (DAVAnalytics::isCurrentQueueSerialQueue()) {
        // Already on the queue, so the change is made before the caller goes on and does not wait
        // behind work still in the gate.
        block();
    } else {
        DAVAnalytics::queueOperationWithBlock(std::move(block));
    }
}

}  // namespace

foundation::Dictionary DAVCurrentScreenParameters() {
    runtime::Id reporter = DAVSharedInstanceOfClass(kDAVScreenViewReporterClassName);
    // The screen reporter is found by class name and asked by selector, so this file needs no
    // link-time dependency on it. If it does not answer the selector, the event simply gets no
    // screen parameters.
    if (!DAVObjectResponds(reporter, kDAVScreenViewReporterScreenParametersSelector)) return {};
    return runtime::invoke<foundation::Dictionary()>(*reporter, kDAVScreenViewReporterScreenParametersSelector);
}

// Events matched here still go to the engine; logEventOnSerialQueue only keeps them from the
// interceptor and the listeners. The origin "am" is enough whatever the name, while the two names
// match under any origin.
bool DAVShouldEventSkipInterceptorAndListeners(const DAVEvent& event) {
    return event.origin() == kAdsOrigin || event.name() == "_xa" || event.name() == "_xu";
}

void DAVAnalytics::logEventWithName(const std::string& name, const foundation::Dictionary& parameters) {
    logEventWithOrigin(kAppOrigin, name, parameters);
}

// The checked entry: the name is tested on the caller's thread, and a bad one is reported as an
// error event and never reaches the gate. A name that passes goes on to the overload with the
// public flag set to true.
void DAVAnalytics::logEventWithOrigin(const std::string& origin, const std::string& name,
                                      const foundation::Dictionary& parameters) {
    if (!DAVAEU::isOSSupported()) return;
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!DAVDataTypeValidator::isValidPublicEventName(Value(name), &failure)) {
        DAVLogErrorEventWithParameters(failure == DAVValidationFailureReserved ? DAVErrorEventCodeEventNameIsReserved
                                                                               : DAVErrorEventCodeInvalidEventName,
                                       Value(name), kDAVDataTypeEventMaxNameLength, Value(name));
        return;
    }
    logEventWithOrigin(origin, true, name, parameters);
}

void DAVAnalytics::logInternalEventWithOrigin(const std::string& origin, const std::string& name,
                                              const foundation::Dictionary& parameters) {
    // Skips the public name check, and the false flag also keeps the event from the interceptor,
    // which is offered public events only.
    logEventWithOrigin(origin, false, name, parameters);
}

void DAVAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const foundation::Dictionary& parameters) {
    if (!DAVAEU::isOSSupported()) return;
    foundation::Dictionary screenParameters;
    // Read now, on the caller's thread, because the screen may have changed by the time the queued
    // work runs. Screen parameters the caller already put in take precedence, and then nothing is
    // added.
    if (!DAVHasScreenParameters(parameters)) screenParameters = DAVCurrentScreenParameters();
    // The time is taken, the record appended and the work put through the gate under one lock
    // (a lock on the caller's thread orders them as a serial queue would, without handing
    // every event to another thread and waiting for it): gate order is log order is time order.
    queueLoggedCall([&] {
        return DAVIntakeEventRecord{
            origin, isPublicEvent, name, parameters, foundation::Clock::current()->now(), screenParameters};
    });
}

void DAVAnalytics::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                      const foundation::Dictionary& parameters, double timestamp, bool ignoreEnabled,
                                      bool ignoreInterceptor) {
    if (!DAVAEU::isOSSupported()) return;
    // For callers that bring their own time, so here gate order need not be time order. The screen
    // parameters stay empty on purpose: eventsForCall takes that, together with ignoreInterceptor,
    // as the sign to pull them back out of the parameters.
    queueLoggedCall([&] {
        return DAVIntakeEventRecord{origin,        isPublicEvent,    name, parameters, timestamp, {},
                                    ignoreEnabled, ignoreInterceptor};
    });
}

// Decides where a queued call goes: straight to the engine, to the interceptor instead, or to the
// engine and the listeners. The position names the call's record in the intake log, and each of
// these outcomes must settle it, by handing it to the engine with the events or by skipping it;
// otherwise the record could be taken in again later.
void DAVAnalytics::logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
                                         foundation::Dictionary parameters, double timestamp, bool ignoreEnabled,
                                         bool ignoreInterceptor, foundation::Dictionary addedScreenParameters,
                                         std::optional<DAVIntakeLog::Position> position) {
    DAVAnalyticsSerialQueue()->assertCurrent();
    if (!DAVAEU::isOSSupported()) return;
    // May change both parameters and addedScreenParameters in place; the code below relies on the
    // changed values.
    auto events =
        eventsForCall(origin, isPublicEvent, name, parameters, timestamp, ignoreInterceptor, addedScreenParameters);
    if (!events) {
        // A rejected call would be rejected again from the log, so its record is given up.
        skipRecord(position);
        return;
    }
    auto& state = DAVAnalyticsSharedState();
    // The first event decides for the whole call, and front() can be used because eventsForCall
    // returns nullopt instead of an empty list. With collection disabled the events still go to
    // the engine, but no listener hears them.
    if ((!state.enabled && !ignoreEnabled) || DAVShouldEventSkipInterceptorAndListeners(*events->front())) {
        logEventsOnWorkerQueue(*events, false, position);
        return;
    }
    // ignoreInterceptor is what ends the loop: an event the interceptor logs again with this flag
    // set passes by here and reaches the engine.
    if (state.interceptor && !ignoreInterceptor && isPublicEvent) {
        foundation::Dictionary intercepted = parameters;
        for (const auto& [key, value] : addedScreenParameters) intercepted[key] = value;
        // What the interceptor gives back is a call of its own, with a record of its own.
        skipRecord(position);
        // The original call ends here: unless the interceptor logs something itself, nothing is
        // logged. It gets the time of the original call, so it can pass that on.
        state.interceptor(origin, name, intercepted, timestamp);
        return;
    }
    logEventsOnWorkerQueue(*events, true, position);
}

// Builds a call's events, both for live calls and, through eventsFromRecord, for records from an
// earlier process, so both meet the same checks. Returns nullopt, never an empty list, when
// nothing can be logged.
std::optional<DAVEvents> DAVAnalytics::eventsForCall(const std::string& origin, bool isPublicEvent,
                                                     const std::string& name, foundation::Dictionary& parameters,
                                                     double timestamp, bool ignoreInterceptor,
                                                     foundation::Dictionary& addedScreenParameters) {
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (ignoreInterceptor && addedScreenParameters.empty() &&
        DAVDataTypeValidator::isValidForwardedEventOrigin(Value(origin), &failure)) {
        // An event given back by the interceptor: its screen parameters are the layer's again.
        addedScreenParameters = DAVExtractScreenParameters(parameters);
        // Undoes the merge made for the interceptor. A call with {a: 1} on screen S reaches it as
        // {a: 1, S}; when that comes back, S is taken out, the event is built from {a: 1} alone,
        // and S is added again below.
        for (const auto& [key, value] : addedScreenParameters) parameters.erase(key);
    }
    // One ID for the whole call; it is used only when array parameters split the call into several
    // events.
    const int64_t eventID = DAVNumericUtil::randomInt64();
    auto events = eventsToLog(eventID, origin, isPublicEvent, name, timestamp, parameters);
    if (!events || events->empty()) {
        DAVMeasurement::monitor()->logWithLevel(
            1, 25017, "No events to log. Invalid event(s). Name, origin, parameters",
            Value(DAVFormattedEventName(Value(name))), Value(origin), Value(parameters));
        return std::nullopt;
    }
    if (!addedScreenParameters.empty()) {
        // Added after any split, so each resulting event carries the screen. A failed addition is
        // ignored and the event is still logged.
        for (const auto& event : *events) (void)event->addScreenParameters(addedScreenParameters);
    }
    return events;
}

// Takes the record by value because eventsForCall edits the parameters and screen parameters it is
// given.
std::optional<DAVEvents> DAVAnalytics::eventsFromRecord(DAVIntakeEventRecord record) {
    return eventsForCall(record.origin, record.isPublic, record.name, record.parameters, record.timestamp,
                         record.ignoreInterceptor, record.screenParameters);
}

namespace {

// The engine takes an earlier process's event records in through the checks the live call passed.
struct IntakeRecordEventsRegistrar {
    IntakeRecordEventsRegistrar() { (void)DAVRegisterIntakeRecordEvents(&DAVAnalytics::eventsFromRecord); }
};
// Constructing this object during static initialisation does the registering. Nothing reads it,
// but without it the engine would not get this function.
const IntakeRecordEventsRegistrar registeredIntakeRecordEvents;

}  // namespace

std::optional<DAVEvents> DAVAnalytics::eventsToLog(int64_t eventID, const std::string& origin, bool isPublic,
                                                   const std::string& name, double timestamp,
                                                   const foundation::Dictionary& parameters) {
    // Array parameters can turn one call into several events; other calls give exactly one event
    // or nullopt.
    if (DAVHasArrayParameters(parameters)) {
        return DAVDecomposeEvent(eventID, Value(name), Value(origin), parameters, isPublic, timestamp);
    }
    auto event = DAVEvent::initWithOrigin(Value(origin), isPublic, Value(name), timestamp, 0, parameters);
    if (!event) {
        DAVMeasurement::monitor()->logWithLevel(1, 25022, "Attempted to log nil event. Origin, name, parameters",
                                                Value(origin), Value(DAVFormattedEventName(Value(name))),
                                                Value(parameters));
        return std::nullopt;
    }
    return DAVEvents{event};
}

void DAVAnalytics::logEventsOnWorkerQueue(const DAVEvents& events, bool notifyEventListeners,
                                          std::optional<DAVIntakeLog::Position> position) {
    // Without an engine the listeners hear nothing either, since they are notified only after the
    // hand-off below.
    if (!DAVMeasurement::hasSharedInstance()) return;
    auto engine = DAVMeasurement::sharedInstance();
    if (!engine) return;
    // Worked out first so that no event is copied when nobody listens.
    const bool anyListener =
        notifyEventListeners && DAVAnalyticsSharedState().listeners && !DAVAnalyticsSharedState().listeners->empty();
    // The engine marks its events on the worker queue (a conversion, say) while listeners read
    // theirs here and later on queues of their own: they hear copies of the events as they
    // were logged, taken before the engine can touch them.
    DAVEvents heard;
    for (const auto& event : events) {
        if (anyListener && event) heard.push_back(event->copy());
    }
    // Together: the record is taken in with all of them, or taken from the log again with all.
    engine->logEvent(events, position);
    for (const auto& event : heard) notifyEventListenersOnSerialQueue(event);
}

void DAVAnalytics::skipRecord(std::optional<DAVIntakeLog::Position> position) {
    // No position means there is no log record to skip.
    if (!position || !DAVMeasurement::hasSharedInstance()) return;
    if (auto engine = DAVMeasurement::sharedInstance()) engine->skipIntakeRecord(*position);
}

// ---- Listeners and interceptor ----

void DAVAnalytics::setLogEventInterceptor(Interceptor interceptor) {
    if (!DAVAEU::isOSSupported()) return;
    // Calls that went through the gate before this one still meet the previous interceptor. An
    // empty interceptor turns interception off.
    onSerialQueueOrThroughGate(
        [interceptor = std::move(interceptor)] { DAVAnalyticsSharedState().interceptor = interceptor; });
}

DAVAnalytics::ListenerToken DAVAnalytics::addLogEventListener(Listener listener) {
    if (!listener) {
        DAVMeasurement::monitor()->logWithLevel(2, 25012, "Attempted addition of nil log event listener.");
        // Zero stands for "no token": the counter starts at 1, and removeLogEventListener refuses
        // zero.
        return 0;
    }
    // The atomic counter lets any thread take a token at once, although the listener itself may
    // only be registered later, when the gate runs the block.
    const ListenerToken token = DAVAnalyticsSharedState().nextListenerToken++;
    onSerialQueueOrThroughGate([token, listener = std::move(listener)] {
        auto& listeners = DAVAnalyticsSharedState().listeners;
        if (!listeners) listeners.emplace();
        (*listeners)[token] = listener;
    });
    return token;
}

void DAVAnalytics::removeLogEventListener(ListenerToken token) {
    if (!DAVAEU::isOSSupported()) return;
    auto monitor = DAVMeasurement::monitor();
    if (token == 0) {
        monitor->logWithLevel(2, 25013, "Attempted removal of nil log event.");
        return;
    }
    // Goes through the gate even from the serial queue, unlike an addition, so a listener that
    // removes itself may still hear events until this block runs.
    queueOperationWithBlock([token, monitor] {
        auto& listeners = DAVAnalyticsSharedState().listeners;
        // Unset means that no listener was ever added, which is logged differently from a token
        // that is unknown or already removed.
        if (!listeners) {
            monitor->logWithLevel(2, 25014, "Attempted removal of nil log event listener.");
        } else if (listeners->erase(token) == 0) {
            monitor->logWithLevel(2, 25015, "Attempted removal of log event listener with invalid token.");
        }
    });
}

void DAVAnalytics::notifyEventListeners(const std::shared_ptr<DAVEvent>& event) {
    queueOperationWithBlock([event] { notifyEventListenersOnSerialQueue(event); });
}

void DAVAnalytics::notifyEventListenersOnSerialQueue(const std::shared_ptr<DAVEvent>& event) {
    auto& listeners = DAVAnalyticsSharedState().listeners;
    if (!listeners || !event) return;
    // A listener may add or remove listeners: call over a copy.
    const auto current = *listeners;
    // Runs in token order, which is the order the tokens were given out. A listener added from
    // inside a callback enters the map at once but first hears the next event.
    for (const auto& [token, listener] : current) listener(event);
}
