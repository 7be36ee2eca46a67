/*
 * Duplicates a record one field at a time. A field added to the class must be added here by hand
 * too, or copies silently keep its default; the order of the setter calls does not matter.
 */
#include "measurement/database/DAVConditionalUserProperty.h"

std::shared_ptr<DAVConditionalUserProperty> DAVConditionalUserProperty::copy() const {
    auto copy = std::make_shared<DAVConditionalUserProperty>();
    copy->setName(name_);
    copy->setOrigin(origin_);
    copy->setValue(value_);
    copy->setTriggerEventName(triggerEventName_);
    copy->setTriggerTimeout(triggerTimeout_);
    copy->setTimeToLive(timeToLive_);
    copy->setTriggeredEvent(triggeredEvent_);
    copy->setTimedOutEvent(timedOutEvent_);
    copy->setExpiredEvent(expiredEvent_);
    copy->setCreationTimestamp(creationTimestamp_);
    copy->setActive(active_);
    copy->setTriggeredTimestamp(triggeredTimestamp_);
    return copy;
}
