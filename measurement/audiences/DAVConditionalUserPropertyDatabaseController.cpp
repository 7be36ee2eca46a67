/*
 * Keeps conditional user properties in the database and moves them through their life: set,
 * triggered, timed out, expired or cleared. Public calls check their input on the calling thread
 * and then schedule a block on the engine's worker queue, where the tables are read and written.
 * Each change runs in one transaction, and the events it gives rise to are collected inside it and
 * written or returned only after it commits. For each incoming event, processEventOnWorkerQueue
 * removes timed-out and expired properties before it activates those the event triggers. A
 * property's value becomes a user property only while the property is active.
 */
#include "measurement/audiences/DAVConditionalUserPropertyDatabaseController.h"

#include <mutex>

#include "measurement/audiences/DAVConditionalUserPropertyValidation.h"
#include "measurement/database/DAVConditionalPropertiesTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/time/Clock.h"

namespace {

using foundation::Value;

constexpr const char kSetBlockID[] = "DAVConditionalUserPropertyController:93";
constexpr const char kClearBlockID[] = "DAVConditionalUserPropertyController:118";
constexpr const char kQueryBlockID[] = "DAVConditionalUserPropertyController:168";
// The longest a query's caller is held up waiting for the worker block.
constexpr double kQueryTimeout = 30;

double conditionalUserPropertyNow() { return foundation::Clock::current()->now(); }

// The name as it appears in monitor reports. Table lookups and deletes take the plain property
// name, never this one.
Value formattedPropertyName(const std::string& name) { return Value(DAVFormattedUserPropertyName(Value(name))); }

// A stored event as the controller logs it: built again with the property's origin and
// the given time, with no previous time; null when it cannot be built.
std::shared_ptr<DAVEvent> eventToLog(const std::shared_ptr<DAVEvent>& stored, const std::string& origin,
                                     double timestamp) {
    // A property need not carry an event for each step of its life, so callers test the result
    // before they use it.
    if (!stored) return nullptr;
    return DAVEvent::initWithOrigin(Value(origin), false, Value(stored->name()), timestamp, 0, stored->parameters());
}

// Writes the property's user property; false with the error left empty when the property
// makes no user property (the validator has said why).
bool writeConditionalUserProperty(DAVUserAttributesTable& userAttributes, const DAVConditionalUserProperty& property,
                                  const std::string& origin, double lastSetTimestamp, foundation::Error& error) {
    auto attribute = DAVUserAttribute::initWithOrigin(origin, property.name(), property.value(), lastSetTimestamp);
    return attribute && userAttributes.updateUserAttribute(attribute.get(), &error);
}

// What a query's worker block found; shared with the block, which may finish after the
// caller stopped waiting.
struct ConditionalUserPropertyQuery {
    dispatch::Semaphore done;
    dispatch::Mutex mutex;
    // Stays empty until the block has a result, and also when analytics is disabled, there is no
    // database or the query failed. An empty vector, by contrast, is a successful query that found
    // nothing.
    std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>> properties GUARDED_BY(mutex);
    foundation::Error error GUARDED_BY(mutex);
};

// Exists for its constructor alone: the constant below runs it during static initialization, which
// hands the shared controller to the registration function.
struct ConditionalUserPropertyControllerRegistrar {
    ConditionalUserPropertyControllerRegistrar() {
        DAVRegisterConditionalUserPropertyController(DAVConditionalUserPropertyDatabaseController::sharedInstance());
    }
};
const ConditionalUserPropertyControllerRegistrar registeredConditionalUserPropertyController;

// The controller's worker-queue steps run on the queue of the engine it works on.
void assertOnWorkerQueue() {
    if (DAVMeasurement::hasSharedInstance())
        DAVMeasurement::sharedInstance()->scheduler()->workerQueue()->assertCurrent();
}

}  // namespace

// The instance has to be owned by a shared_ptr, since scheduleOnWorkerQueue takes a weak reference
// to it through weak_from_this.
std::shared_ptr<DAVConditionalUserPropertyDatabaseController>
DAVConditionalUserPropertyDatabaseController::sharedInstance() {
    // Never destroyed: the worker queue may use it while the process exits.
    static auto* const instance = new std::shared_ptr<DAVConditionalUserPropertyDatabaseController>(
        std::make_shared<DAVConditionalUserPropertyDatabaseController>());
    return *instance;
}

// Runs the work later with a live controller, or not at all: it is dropped without a report when
// there is no engine, or when the controller is gone by the time the block runs. The block holds
// only a weak reference, so pending work does not keep the controller alive.
void DAVConditionalUserPropertyDatabaseController::scheduleOnWorkerQueue(
    const char* blockID, std::function<void(DAVConditionalUserPropertyDatabaseController&)> work) {
    auto engine = DAVMeasurement::sharedInstance();
    if (!engine) return;
    engine->scheduler()->scheduleOnWorkerQueueBlockID(blockID, [weak = weak_from_this(), work = std::move(work)] {
        if (auto self = weak.lock()) work(*self);
    });
}

void DAVConditionalUserPropertyDatabaseController::setConditionalUserProperty(
    const std::shared_ptr<const DAVConditionalUserProperty>& property, const std::string& name) {
    if (!property) {
        DAVMeasurement::monitor()->logWithLevel(
            1, 11002, "Unable to set conditional user property. Conditional user property is nil");
        return;
    }
    // The block works on its own copy, so changes the caller makes to its property after this call
    // do not reach the queue. The worker step also writes to the object it gets.
    auto request = property->copy();
    request->setName(name);
    if (!DAVIsValidConditionalUserProperty(*request)) return;
    // Taken at the call and not when the block runs, so time spent waiting in the queue does not
    // shift it. For a property without a trigger event this also becomes the triggered timestamp.
    request->setCreationTimestamp(conditionalUserPropertyNow());
    scheduleOnWorkerQueue(kSetBlockID, [request](DAVConditionalUserPropertyDatabaseController& self) {
        // A request without a value means removal. The remove step then logs the expired event
        // that the request itself carries, if it has one.
        if (request->value()) {
            self.setConditionalUserPropertyOnWorkerQueue(request);
        } else {
            self.removeConditionalUserPropertyOnWorkerQueue(request);
        }
    });
}

// Builds a request with only a name and an event, which is what the remove step reads apart from
// logging. The origin is left unset because the event is logged with the origin of the stored row.
void DAVConditionalUserPropertyDatabaseController::clearConditionalUserPropertyWithClearEvent(
    const std::shared_ptr<const DAVEvent>& clearEvent, const std::string& name) {
    if (!DAVDataTypeValidator::isValidConditionalUserPropertyName(Value(name), nullptr)) return;
    auto request = std::make_shared<DAVConditionalUserProperty>();
    request->setName(name);
    // The clear event travels as the expired event, since that is the one
    // removeConditionalUserPropertyOnWorkerQueue logs from its request.
    request->setExpiredEvent(clearEvent);
    scheduleOnWorkerQueue(kClearBlockID, [request](DAVConditionalUserPropertyDatabaseController& self) {
        self.removeConditionalUserPropertyOnWorkerQueue(request);
    });
}

// Blocks the caller until the worker queue has answered or the timeout has passed. A null prefix
// or origin reaches the table as "not given", while a value that is neither null nor a string is
// reported and refused. The result is nullopt for every failure, so an empty vector means that
// nothing matched.
std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>>
DAVConditionalUserPropertyDatabaseController::conditionalUserPropertiesWithNamePrefix(const Value& prefix,
                                                                                      const Value& origin) {
    auto monitor = DAVMeasurement::monitor();
    if (!prefix.isNull() && !prefix.isString()) {
        monitor->logWithLevel(1, 11003,
                              "Unable to query for conditional user properties. Name prefix is not a string. Class",
                              Value(DAVClassNameOfObject(prefix)));
        return std::nullopt;
    }
    if (!origin.isNull() && !origin.isString()) {
        monitor->logWithLevel(1, 11004,
                              "Unable to query for conditional user properties. Origin is not a string. Class",
                              Value(DAVClassNameOfObject(origin)));
        return std::nullopt;
    }
    auto engine = DAVMeasurement::sharedInstance();
    if (!engine) return std::nullopt;
    // Waiting here on the worker queue itself would hold up the very block that has to signal,
    // until the timeout ran out.
    if (engine->scheduler()->workerQueue()->isCurrent()) {
        // The worker queue cannot wait for itself: the scheduler runs nothing and says so (30004).
        engine->scheduler()->dispatchSyncOnWorkerQueueBlockID(kQueryBlockID, [] {});
        return std::nullopt;
    }
    std::optional<std::string> namePrefix;
    if (prefix.isString()) namePrefix = prefix.stringOr();
    std::optional<std::string> originFilter;
    if (origin.isString()) originFilter = origin.stringOr();
    auto query = std::make_shared<ConditionalUserPropertyQuery>();
    // The block owns the query record and the engine through shared pointers and has its own
    // copies of the filters. It can therefore still finish after the caller has given up and left
    // this function.
    engine->scheduler()->scheduleOnWorkerQueueBlockID(kQueryBlockID, [query, engine, namePrefix, originFilter] {
        if (!engine->isEnabled()) {
            DAVMeasurement::monitor()->logWithLevel(
                3, 11005, "Unable to query for conditional user properties. Analytics is disabled");
        } else if (auto database = engine->database()) {
            foundation::Error error;
            auto properties = DAVConditionalPropertiesTable(*database).conditionalUserPropertiesWithPrefix(
                namePrefix, originFilter, &error);
            // Locked only once the table has answered, so the mutex is held just for storing the
            // result and not during the database work.
            dispatch::MutexLock lock(query->mutex);
            query->properties = std::move(properties);
            query->error = std::move(error);
        }
        // Signalled on every path, also when analytics is disabled or there is no database;
        // otherwise the caller would sit out the whole timeout for nothing.
        query->done.signal();
    });
    (void)query->done.wait(kQueryTimeout);
    // The outcome of the wait is not looked at: the record itself tells. If the block has stored
    // nothing yet, both fields are empty and the caller gets nullopt without a report. The lock is
    // needed because the block may be storing its result at this moment.
    dispatch::MutexLock lock(query->mutex);
    if (query->properties) return query->properties;
    if (query->error) {
        monitor->logWithLevel(1, 11006, "Unable to query for conditional user properties. Name prefix, origin, error",
                              prefix, origin, DAVErrorObject(query->error));
    }
    return std::nullopt;
}

// Merges the request with the row stored under the same name, writes the user property if the
// result is active, and stores the row. The request object is changed on the way, so it must not
// be shared with anyone who expects it to stay as it was.
void DAVConditionalUserPropertyDatabaseController::setConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<DAVConditionalUserProperty>& property) {
    assertOnWorkerQueue();
    auto monitor = DAVMeasurement::monitor();
    auto engine = DAVMeasurement::sharedInstance();
    // Checked here and not when the request was made, because analytics may have been disabled
    // while the block was waiting.
    if (!engine || !engine->isEnabled()) {
        monitor->logWithLevel(3, 11007, "Unable to set conditional user property. Analytics is disabled");
        return;
    }
    if (!property) {
        monitor->logWithLevel(
            1, 11008, "Unable to set conditional user property on worker queue. Conditional user property is nil");
        return;
    }
    auto database = engine->database();
    if (!database) return;
    DAVConditionalPropertiesTable properties(*database);
    DAVUserAttributesTable userAttributes(*database);
    const Value name = formattedPropertyName(property->name());
    // Lives outside the transaction block so that the event can be written once the outcome is
    // known.
    std::shared_ptr<DAVEvent> triggeredEvent;
    const bool committed = database->performTransaction([&] {
        // Cleared at the start so that no event from an earlier run of the block could survive
        // into another.
        triggeredEvent = nullptr;
        foundation::Error error;
        auto stored = properties.conditionalUserPropertyWithName(property->name(), &error);
        // No row and no error means the property is new; only an error stops the update.
        if (!stored && error) {
            monitor->logWithLevel(1, 11009, "Unable to query conditional user property. Name, origin, error", name,
                                  Value(property->origin()), DAVErrorObject(error));
            return false;
        }
        // A differing origin is reported but does not stop the update. An active row keeps its
        // stored origin below, while an inactive one takes the origin of the request.
        if (stored && stored->origin() != property->origin()) {
            monitor->logWithLevel(4, 11010,
                                  "Updating a conditional user property with different origin. Name, origin, saved "
                                  "origin",
                                  name, Value(property->origin()), Value(stored->origin()));
        }
        bool writeUserProperty = false;
        double lastSetTimestamp = 0;
        if (stored && stored->isActive()) {
            // Replacing an active property keeps its trigger state; the user property takes the
            // new value now, so the row never holds a value the property does not have.
            property->setOrigin(stored->origin());
            // The times are carried over as well. A property created at 90, triggered at 100 and
            // set again at 200 keeps 90 and 100 in its row, while its user property gets the new
            // value with 200 as its last set time.
            property->setCreationTimestamp(stored->creationTimestamp());
            property->setTriggerEventName(stored->triggerEventName());
            property->setTriggeredEvent(stored->triggeredEvent());
            property->setTriggerTimeout(stored->triggerTimeout());
            property->setActive(true);
            property->setTriggeredTimestamp(stored->triggeredTimestamp());
            writeUserProperty = true;
            lastSetTimestamp = conditionalUserPropertyNow();
        } else {
            bool newlyActive = false;
            // With no trigger event to wait for, the property becomes active at once, counted from
            // its creation time.
            if (property->triggerEventName().empty()) {
                property->setActive(true);
                property->setTriggeredTimestamp(property->creationTimestamp());
                newlyActive = true;
            }
            // A property that still waits for its trigger is only stored; its user property is
            // written when the trigger event arrives. A request that is already active writes its
            // user property too, but logs no triggered event, as it was not activated here.
            writeUserProperty = property->isActive();
            lastSetTimestamp = property->triggeredTimestamp();
            if (newlyActive) {
                triggeredEvent =
                    eventToLog(property->triggeredEvent(), property->origin(), property->triggeredTimestamp());
            }
        }
        if (writeUserProperty) {
            foundation::Error writeError;
            // A user property that cannot be written is reported at most; the row is stored all
            // the same and the transaction goes on.
            if (writeConditionalUserProperty(userAttributes, *property, property->origin(), lastSetTimestamp,
                                             writeError)) {
                monitor->logWithLevel(7, 11012, "User property updated. Name, origin", name, Value(property->origin()));
            } else if (writeError) {
                monitor->logWithLevel(1, 11011,
                                      "Unable to update user property from conditional user property. Name, origin, "
                                      "error",
                                      name, Value(property->origin()), DAVErrorObject(writeError));
            }
        }
        foundation::Error storeError;
        // Counts as a failure only when the table also gives an error. Returning false then keeps
        // the triggered event from being written below.
        if (!properties.updateConditionalUserProperty(property.get(), &storeError) && storeError) {
            monitor->logWithLevel(1, 11014,
                                  "Unable to insert user property from conditional user property. Name, origin, error",
                                  name, Value(property->origin()), DAVErrorObject(storeError));
            return false;
        }
        monitor->logWithLevel(7, 11013, "Conditional user property added. Name, origin", name,
                              Value(property->origin()));
        return true;
    });
    // Written after the commit, so no triggered event is logged for an activation that was not
    // stored.
    if (committed && triggeredEvent) engine->writeEventOnWorkerQueue(triggeredEvent);
}

// Deletes the stored row and, if the property was active, its user property. The request supplies
// the name and the event to log, and the stored row supplies the origin and the active state.
void DAVConditionalUserPropertyDatabaseController::removeConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<DAVConditionalUserProperty>& property) {
    assertOnWorkerQueue();
    auto monitor = DAVMeasurement::monitor();
    auto engine = DAVMeasurement::sharedInstance();
    if (!engine || !engine->isEnabled()) {
        monitor->logWithLevel(3, 11015, "Unable to remove conditional user property. Analytics is disabled");
        return;
    }
    if (!property) {
        monitor->logWithLevel(
            1, 11016, "Unable to remove conditional user property on worker queue. Conditional user property is nil");
        return;
    }
    auto database = engine->database();
    if (!database) return;
    DAVConditionalPropertiesTable properties(*database);
    DAVUserAttributesTable userAttributes(*database);
    const Value name = formattedPropertyName(property->name());
    std::shared_ptr<DAVEvent> expiredEvent;
    const bool committed = database->performTransaction([&] {
        expiredEvent = nullptr;
        foundation::Error error;
        auto stored = properties.conditionalUserPropertyWithName(property->name(), &error);
        // A missing row is no failure: the transaction ends normally with nothing changed, and
        // since expiredEvent is still null no event is logged.
        if (!stored) {
            if (error) {
                monitor->logWithLevel(1, 11017,
                                      "Unable to remove conditional user property. Cannot query conditional user "
                                      "property. Name, origin, error",
                                      name, Value(property->origin()), DAVErrorObject(error));
                return false;
            }
            monitor->logWithLevel(4, 11018,
                                  "Unable to remove conditional user property. Conditional user property doesn't "
                                  "exist. Name, origin",
                                  name, Value(property->origin()));
            return true;
        }
        if (!properties.deleteConditionalUserPropertyWithName(property->name(), &error) && error) {
            monitor->logWithLevel(1, 11019,
                                  "Unable to remove conditional user property. Failed to execute the delete "
                                  "operation. Name, origin, error",
                                  name, Value(stored->origin()), DAVErrorObject(error));
            return false;
        }
        // The order of the tests matters. An inactive property has not written its user property
        // yet, so the delete is not even tried and a user property of the same name set by other
        // means stays.
        if (stored->isActive() && !userAttributes.deleteUserAttributeWithName(property->name(), &error) && error) {
            monitor->logWithLevel(1, 11020,
                                  "Unable to remove conditional user property. Failed to delete the user property. "
                                  "Name, origin, error",
                                  name, Value(stored->origin()), DAVErrorObject(error));
            return false;
        }
        // Built last, when both deletes have gone through, from the event of the request and the
        // origin of the row.
        expiredEvent = eventToLog(property->expiredEvent(), stored->origin(), conditionalUserPropertyNow());
        return true;
    });
    if (committed && expiredEvent) engine->writeEventOnWorkerQueue(expiredEvent);
}

// Returns nullopt when the pass failed, an empty list when there was nothing to do, and otherwise
// the events of the properties this event triggered. Those are left to the caller to write, while
// the events of timed-out and expired properties are written here first.
std::optional<std::vector<std::shared_ptr<DAVEvent>>>
DAVConditionalUserPropertyDatabaseController::processEventOnWorkerQueue(const std::shared_ptr<DAVEvent>& event) {
    assertOnWorkerQueue();
    if (!event) {
        DAVMeasurement::monitor()->logWithLevel(1, 10000,
                                                "Unable to process event for conditional user property. Event is nil");
        return std::nullopt;
    }
    auto engine = DAVMeasurement::sharedInstance();
    auto database = engine ? engine->database() : nullptr;
    if (!database) return Events();
    // Nothing stored: nothing to time out, expire or trigger.
    if (isTableEmpty(*database)) return Events();
    DAVConditionalPropertiesTable properties(*database);
    DAVUserAttributesTable userAttributes(*database);
    Events before;
    Events after;
    const bool committed = database->performTransaction([&] {
        // Both lists are filled as the steps go along, so a new run of the block has to begin with
        // empty ones.
        before.clear();
        after.clear();
        // Timed-out rows go first, so an event cannot trigger a property whose wait for it is
        // already over. Any step that fails ends the block, and the events gathered so far are
        // then dropped.
        if (!removeTimedOutCUPWithTimedOutEvents(properties, before)) return false;
        if (!removeExpiredCUPWithExpiredEvents(properties, userAttributes, before)) return false;
        auto triggered =
            updateConditionalUserPropertiesWithEventNameOnWorkerQueue(properties, userAttributes, event->name());
        if (!triggered) return false;
        after = std::move(*triggered);
        return true;
    });
    if (!committed) return std::nullopt;
    // Reached only after the commit, so each event written here stands for a removal that was
    // stored.
    for (const auto& written : before) engine->writeEventOnWorkerQueue(written);
    return after;
}

// Spares most work when no properties are stored: the answer is kept in lastLook_ together with
// the table's stamp, and the table is queried again only when the stamp differs.
bool DAVConditionalUserPropertyDatabaseController::isTableEmpty(DAVDatabase& database) {
    DAVConditionalPropertiesTable properties(database);
    const auto stamp = DAVTableStamp::of(database, kDAVConditionalPropertiesTableName);
    if (stamp != lastLook_.stamp) {
        // A failed query counts as rows stored: the pass then runs and reports the failure.
        lastLook_.stamp = stamp;
        // The query may answer true, false or nothing, and nothing compared with false gives
        // false. Only a definite "no rows" marks the table as empty.
        lastLook_.empty = properties.hasConditionalUserProperties(nullptr) == false;
    }
    return lastLook_.empty;
}

// Deletes only the rows, without touching user properties, unlike the step for expired ones.
// Events are appended to the caller's list even if a later row fails, so the caller must discard
// the list when this returns false.
bool DAVConditionalUserPropertyDatabaseController::removeTimedOutCUPWithTimedOutEvents(
    DAVConditionalPropertiesTable& properties, Events& timedOutEvents) {
    assertOnWorkerQueue();
    auto monitor = DAVMeasurement::monitor();
    foundation::Error error;
    auto timedOut = properties.timedOutConditionalUserPropertiesWithError(&error);
    if (!timedOut) {
        monitor->logWithLevel(1, 10001, "Unable to fetch timed out conditional user properties. Error",
                              DAVErrorObject(error));
        return false;
    }
    for (const auto& property : *timedOut) {
        const Value name = formattedPropertyName(property->name());
        monitor->logWithLevel(7, 10002, "Conditional user property has timed out. Name", name);
        if (!properties.deleteConditionalUserPropertyWithName(property->name(), &error) && error) {
            monitor->logWithLevel(7, 10003, "Unable to delete timed out condition user property. Name, error", name,
                                  DAVErrorObject(error));
            return false;
        }
        // The event gets the current time and not the moment at which the timeout ran out, which
        // may be earlier because the check runs when an event comes in.
        auto logged = eventToLog(property->timedOutEvent(), property->origin(), conditionalUserPropertyNow());
        if (logged) timedOutEvents.push_back(std::move(logged));
    }
    return true;
}

// Takes back both the user property and the row of each expired property. Both deletes happen in
// the caller's transaction, which must be given up when this returns false.
bool DAVConditionalUserPropertyDatabaseController::removeExpiredCUPWithExpiredEvents(
    DAVConditionalPropertiesTable& properties, DAVUserAttributesTable& userAttributes, Events& expiredEvents) {
    assertOnWorkerQueue();
    auto monitor = DAVMeasurement::monitor();
    foundation::Error error;
    auto expired = properties.expiredConditionalUserPropertiesWithError(&error);
    if (!expired) {
        monitor->logWithLevel(1, 10004, "Unable to fetch expired conditional user properties. Error",
                              DAVErrorObject(error));
        return false;
    }
    for (const auto& property : *expired) {
        const Value name = formattedPropertyName(property->name());
        // Still usable after the row is deleted below, because the property object is held by the
        // list of expired ones.
        const auto& stored = property->expiredEvent();
        monitor->logWithLevel(7, 10005, "Conditional user property has expired. Name, expired event", name,
                              stored ? Value(DAVFormattedEventName(Value(stored->name()))) : Value());
        // A delete that returns false without an error is not a failure, so the row is still
        // removed when the user property could not be found to delete.
        if (!userAttributes.deleteUserAttributeWithName(property->name(), &error) && error) {
            monitor->logWithLevel(1, 10006,
                                  "Unable to remove conditional user property. Failed to delete the user property. "
                                  "Name, origin, error",
                                  name, Value(property->origin()), DAVErrorObject(error));
            return false;
        }
        if (!properties.deleteConditionalUserPropertyWithName(property->name(), &error) && error) {
            monitor->logWithLevel(7, 10007, "Unable to delete expired condition user property. Name, error", name,
                                  DAVErrorObject(error));
            return false;
        }
        auto logged = eventToLog(stored, property->origin(), conditionalUserPropertyNow());
        if (logged) expiredEvents.push_back(std::move(logged));
    }
    return true;
}

// Activates each stored property that waits for this event name and returns their triggered
// events. An empty list means nothing was triggered, whereas nullopt tells the caller to give up
// the whole transaction, earlier removals included.
std::optional<std::vector<std::shared_ptr<DAVEvent>>>
DAVConditionalUserPropertyDatabaseController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    DAVConditionalPropertiesTable& properties, DAVUserAttributesTable& userAttributes, const std::string& eventName) {
    assertOnWorkerQueue();
    auto monitor = DAVMeasurement::monitor();
    foundation::Error error;
    auto triggered = properties.triggeredConditionalUserPropertiesWithEventName(eventName, &error);
    if (!triggered) {
        monitor->logWithLevel(1, 10008, "Unable to fetch triggering conditional user properties. Event name, error",
                              Value(DAVFormattedEventName(Value(eventName))), DAVErrorObject(error));
        return std::nullopt;
    }
    Events triggeredEvents;
    for (const auto& property : *triggered) {
        // Read once for each property, so its user property, its triggered event and its triggered
        // timestamp all carry the same time.
        const double now = conditionalUserPropertyNow();
        const Value name = formattedPropertyName(property->name());
        foundation::Error writeError;
        // As when a property is set, a failed write of the user property does not stop the
        // activation; the event is still collected and the row still becomes active.
        if (writeConditionalUserProperty(userAttributes, *property, property->origin(), now, writeError)) {
            monitor->logWithLevel(7, 10010, "User property updated. Name, origin, value", name,
                                  Value(property->origin()), DAVValueObject(property->value()));
        } else if (writeError) {
            monitor->logWithLevel(1, 10009,
                                  "Unable to update user property from conditional user property. Name, origin, error",
                                  name, Value(property->origin()), DAVErrorObject(writeError));
        }
        auto logged = eventToLog(property->triggeredEvent(), property->origin(), now);
        if (logged) triggeredEvents.push_back(std::move(logged));
        // Set before the update so that the stored row carries the new state. Setting the property
        // again later then finds it active and keeps this timestamp.
        property->setActive(true);
        property->setTriggeredTimestamp(now);
        if (!properties.updateConditionalUserProperty(property.get(), &error) && error) {
            monitor->logWithLevel(1, 10011, "Unable to update conditional user property. Name, origin, error", name,
                                  Value(property->origin()), DAVErrorObject(error));
            // Leaves the events already collected for earlier properties behind, which fits, as
            // the caller does not commit their activation either.
            return std::nullopt;
        }
    }
    return triggeredEvents;
}
