// User properties: setting (inside a transaction, within the public and per-origin limits),
// removing and reading them.

#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "platform/dispatch/Queue.h"

namespace {

using foundation::Value;

// Used for log lines alone; the stored value does not pass through this text.
std::string valueText(const DAVUserAttribute& attribute) {
    return DAVFormattedParametersDescription(DAVValueObject(attribute.value()));
}

// The callbacks of the reads run apart from the worker queue, like any caller's completion.
void answerOnBackgroundQueue(dispatch::Block block) {
    // Handing the block over lets the worker queue go on without waiting for the caller's code.
    dispatch::globalQueue(dispatch::Priority::Background)->async(std::move(block));
}

}  // namespace

// The position names the call's record in the intake log and decides the route: without one the
// call goes to the intake front, with one it is scheduled for setUserAttributeOnWorkerQueue(). A
// null attribute that has a position still passes it to skipIntakeRecord(), so that the record is
// accounted for.
void DAVMeasurement::setUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                                      std::optional<DAVIntakeLog::Position> position) {
    if (!attribute) {
        monitor()->logWithLevel(4, 23079, "Attempted to set nil user property");
        if (position) skipIntakeRecord(*position);
        return;
    }
    if (!position) {  // held in memory alone, it waits and is counted with the calls of its kind (DAVIntakeFront.h)
        // The flag tells the two kinds of call apart: false sets the property, true removes it.
        intakeFront_.logUserProperty(std::move(attribute), false);
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2768", [weakSelf, attribute, position] {
        if (auto self = weakSelf.lock()) self->setUserAttributeOnWorkerQueue(attribute, position);
    });
}

// Writes the property and the intake position in one transaction, so a process killed midway keeps
// both or neither. If only the property were kept, the same record would be taken in again at the
// next start. The engine also calls this directly, without a position, for properties of its own
// such as "_npa" and the session ID.
void DAVMeasurement::setUserAttributeOnWorkerQueue(const std::shared_ptr<DAVUserAttribute>& attribute,
                                                   std::optional<DAVIntakeLog::Position> position) {
    worker_.assertCurrent();
    // Comes before the early return, because the drop or the end of the transaction reported
    // further down concerns the record handed over here.
    intakeFront_.progress().handed(position);
    auto database = this->database();
    if (!enabled_ || !database) {
        monitor()->logWithLevel(7, 23081, "Analytics is disabled. User property not set");
        if (position) intakeFront_.progress().droppedWithoutStorage();
        return;
    }
    // The block's result decides between commit and rollback. For example, a logged property
    // refused at the limit still commits its position, while a refused one without a position
    // returns false and rolls back. A position that cannot be written also returns false, which
    // undoes a property set just before it.
    const bool kept = database->performTransaction([&] {
        const bool set = setUserPropertyInDatabaseOnWorkerQueue(*attribute);
        // A property refused (or not written) is settled all the same, as the next commit would
        // settle it: taken in again after a restart, it would be refused, and reported, twice.
        if (!set && !(position && intakeFront_.progress().hasUnsettledRecords())) return false;
        foundation::Error error;
        return intakeFront_.progress().writeIfMoved(*parts_.intakePosition(), &error);
    });
    // Told of failure as well as success, since the progress may count the records as settled only
    // if the position was really committed.
    intakeFront_.progress().transactionEnded(*database, kept);
}

// Opens no transaction itself and relies on the one setUserAttributeOnWorkerQueue() runs it in.
// True means the property was written; false covers both a refusal at the limit and a database
// error, with the log line telling which.
bool DAVMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const DAVUserAttribute& attribute) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurement::monitor();
    auto userAttributes = parts_.userAttributes();
    if (!userAttributes) return false;
    const std::string name = DAVFormattedUserPropertyName(Value(attribute.name()));
    monitor->logWithLevel(7, 23080, "Setting user property. Name, value", Value(name), Value(valueText(attribute)));

    foundation::Error error;
    auto exists = userAttributes->containsUserAttributeWithName(attribute.name(), &error);
    // Empty means the query failed, while false means the name is not stored. Going on after a
    // failure could let a new name past the limits unchecked.
    if (!exists) {
        monitor->logWithLevel(1, 23082, "Unable to query existence of user property. Name, error", Value(name),
                              DAVErrorObject(error));
        return false;
    }
    // Only a new name takes a place under the limits; replacing a stored one always fits.
    if (!*exists) {
        // Public properties are counted together whatever their origin; the others are counted
        // against the origin that set them.
        const bool isPublic = attribute.isPublic();
        foundation::Error countError;
        auto count = isPublic ? userAttributes->publicUserAttributeCount(&countError)
                              : userAttributes->userAttributeCountForOrigin(attribute.origin(), &countError);
        const int64_t limit =
            isPublic ? kDAVDatabasePublicUserAttributeMaxCount : kDAVDatabaseUserAttributePerOriginMaxCount;
        if (!count) {
            monitor->logWithLevel(1, 23083, "Unable to query user property count. Origin, error",
                                  Value(attribute.origin()), DAVErrorObject(countError));
            return false;
        }
        // The count does not yet include the new name, hence the >=. If the limit were 3, a count
        // of 2 would leave room for one more and a count of 3 would refuse it.
        if (*count >= limit) {
            monitor->logWithLevel(4, 23084,
                                  "Unable to set user property. Reached limit on set user properties for origin. "
                                  "Origin, name, value",
                                  Value(attribute.origin()), Value(name), Value(valueText(attribute)));
            DAVLogErrorEventWithCode(DAVErrorEventCodeUserPropertyLimitReached);
            return false;
        }
    }
    foundation::Error updateError;
    if (!userAttributes->updateUserAttribute(&attribute, &updateError)) {
        monitor->logWithLevel(1, 23085, "Unable to set user property. Name, value, error", Value(name),
                              Value(valueText(attribute)), DAVErrorObject(updateError));
        return false;
    }
    monitor->logWithLevel(7, 23087, "User property set. Name, value", Value(name), Value(valueText(attribute)));
    return true;
}

// Routes by position just as setUserAttribute() does. Only the attribute's name matters once the
// removal is carried out; its value is not compared with the stored one.
void DAVMeasurement::removeUserAttribute(std::shared_ptr<DAVUserAttribute> attribute,
                                         std::optional<DAVIntakeLog::Position> position) {
    if (!attribute) {
        monitor()->logWithLevel(4, 23074, "Attempted to remove nil user property");
        if (position) skipIntakeRecord(*position);
        return;
    }
    if (!position) {
        intakeFront_.logUserProperty(std::move(attribute), true);
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2724", [weakSelf, attribute, position] {
        if (auto self = weakSelf.lock()) self->removeUserAttributeOnWorkerQueue(*attribute, position);
    });
}

// Deletes first and stores the intake position afterwards in a separate transaction. If the
// process ends between the two, the removal can be taken in again, and repeating it leaves the
// property just as absent. A failed deletion returns before the position is written.
void DAVMeasurement::removeUserAttributeOnWorkerQueue(const DAVUserAttribute& attribute,
                                                      std::optional<DAVIntakeLog::Position> position) {
    worker_.assertCurrent();
    intakeFront_.progress().handed(position);
    auto monitor = DAVMeasurement::monitor();
    const std::string name = DAVFormattedUserPropertyName(Value(attribute.name()));
    monitor->logWithLevel(7, 23075, "Removing user property. Name", Value(name));
    auto database = this->database();
    if (!enabled_ || !database) {
        monitor->logWithLevel(7, 23076, "Analytics is disabled. User property not removed");
        if (position) intakeFront_.progress().droppedWithoutStorage();
        return;
    }
    foundation::Error error;
    if (!parts_.userAttributes()->deleteUserAttributeWithName(attribute.name(), &error)) {
        monitor->logWithLevel(1, 23077, "Unable to remove user property. Name, error", Value(name),
                              DAVErrorObject(error));
        // Not removed (another connection writing, say): its record stays owed in the log.
        if (position) intakeFront_.progress().committed(false);
        return;
    }
    monitor->logWithLevel(7, 23078, "User property removed. Name", Value(name));
    // A transaction is worth opening only for a call from the log with records still to settle; a
    // direct removal has no position to store.
    if (position && intakeFront_.progress().hasUnsettledRecords()) {
        const bool kept = database->performTransaction([&] {
            foundation::Error positionError;
            return intakeFront_.progress().writeIfMoved(*parts_.intakePosition(), &positionError);
        });
        intakeFront_.progress().transactionEnded(*database, kept);
    }
}

// Answers with null when the property is not stored, when the read fails and when the engine or
// its table is gone, so the caller cannot tell these apart. Only a null callback ends without a
// scheduled read.
void DAVMeasurement::userAttributeWithName(const std::string& name, UserAttributeCallback callback) {
    if (!callback) {
        monitor()->logWithLevel(1, 23088, "userAttributeWithName callback is nil");
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2886", [weakSelf, name, callback] {
        std::shared_ptr<DAVUserAttribute> attribute;
        auto self = weakSelf.lock();
        if (auto userAttributes = self ? self->parts_.userAttributes() : nullptr) {
            foundation::Error error;
            attribute = userAttributes->userAttributeWithName(name, &error);
            // A property that is simply not stored also gives null, but with error code 0, and is
            // not logged.
            if (!attribute && error.code != 0) {
                monitor()->logWithLevel(1, 23089, "Unable to get user attribute by name. Name", Value(name));
            }
        }
        answerOnBackgroundQueue([callback, attribute] { callback(attribute); });
    });
}

// Answers with an empty dictionary when there is no engine, no table or no readable result, so the
// callback still gets its call.
void DAVMeasurement::userPropertiesIncludingInternal(bool includingInternal, UserPropertiesCallback callback) {
    if (!callback) {
        monitor()->logWithLevel(1, 23090, "Unable to retrieve user properties. Callback is nil");
        return;
    }
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:2936", [weakSelf, includingInternal, callback] {
        foundation::Dictionary properties;
        auto self = weakSelf.lock();
        auto userAttributes = self ? self->parts_.userAttributes() : nullptr;
        foundation::Error error;
        auto attributes = userAttributes ? userAttributes->userAttributesIncludingInternal(includingInternal, &error)
                                         : std::optional<DAVUserAttributesTable::Attributes>();
        // The result is also empty when there was no table to ask; testing the table keeps that
        // case from being logged as a failed query.
        if (userAttributes && !attributes) {
            monitor()->logWithLevel(1, 23091, "Unable to retrieve user properties. Error", DAVErrorObject(error));
        }
        for (const auto& attribute : attributes.value_or(std::vector<std::shared_ptr<DAVUserAttribute>>())) {
            const DAVValue* value = attribute ? attribute->value().get() : nullptr;
            // Stays empty unless the value is a double, an integer or a string, tried in that
            // order. An empty entry is what marks the property as unusable below.
            std::optional<Value> entry;
            if (value && value->isDouble()) {
                entry = Value(value->doubleValue());
            } else if (value && value->isInt64()) {
                entry = Value(value->int64Value());
            } else if (auto text = value ? value->stringValue() : std::nullopt) {
                entry = Value(*text);
            }
            // The null test has to stay first, as the name is read through the same pointer. One
            // bad property is left out without losing the rest.
            if (!attribute || attribute->name().empty() || !entry) {
                monitor()->logWithLevel(1, 23092, "Cannot add invalid public user property name or value.");
                continue;
            }
            // Keyed by name, so if a name came twice the later value would replace the earlier.
            properties[attribute->name()] = *entry;
        }
        answerOnBackgroundQueue([callback, properties = std::move(properties)] { callback(properties); });
    });
}

// The limit is the same constant for each origin, so no database or worker queue is needed and the
// engine need not be set up. The origin is only checked for being empty, in which case the
// callback is not called.
void DAVMeasurement::maxUserPropertiesForOrigin(const std::string& origin, MaxUserPropertiesCallback callback) {
    if (origin.empty()) {
        monitor()->logWithLevel(1, 23093, "Origin for querying MaxUserProperties cannot be nil");
        return;
    }
    if (!callback) {
        monitor()->logWithLevel(1, 23094, "MaxUserProperties callback cannot be nil. Origin", Value(origin));
        return;
    }
    answerOnBackgroundQueue([callback] { callback(int(kDAVDatabaseUserAttributePerOriginMaxCount)); });
}
