#pragma once
// DAVConditionalUserProperty: a user property requested now and set only later, when its
// trigger event comes within the trigger time-out; it then stays set for its time to live.
// It carries the events to log when it is triggered, times out or expires. A new record
// has every field empty, zero or NO; the database keeps one row per name
// ("conditional_properties", DAVDatabase.h).
//
// Fields (the row's column in brackets): name [name], origin [origin], value [value, nil
// in a request means "remove"], triggerEventName [trigger_event_name; empty: active at
// once], triggerTimeout and timeToLive [seconds], triggeredEvent, timedOutEvent and
// expiredEvent [each may be nil], creationTimestamp and triggeredTimestamp [seconds since
// 1970], active [YES once triggered].
//
// The setters copy what they are given: an event through DAVEvent::copy (created again,
// so an event that copy refuses is not kept) and a value through DAVValue::copy. copy()
// sets every field of a new record through those setters, so a copy shares no event with
// its original.
//
// Not thread-safe: a record is used by one thread at a time.

#include <memory>
#include <string>

#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVValue.h"

class DAVConditionalUserProperty {
public:
    DAVConditionalUserProperty() = default;

    std::shared_ptr<DAVConditionalUserProperty> copy() const;

    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const std::string& origin() const { return origin_; }
    void setOrigin(std::string origin) { origin_ = std::move(origin); }
    const DAVValueRef& value() const { return value_; }
    void setValue(const DAVValueRef& value) { value_ = value ? value->copy() : nullptr; }
    const std::string& triggerEventName() const { return triggerEventName_; }
    void setTriggerEventName(std::string triggerEventName) { triggerEventName_ = std::move(triggerEventName); }
    double triggerTimeout() const { return triggerTimeout_; }
    void setTriggerTimeout(double triggerTimeout) { triggerTimeout_ = triggerTimeout; }
    double timeToLive() const { return timeToLive_; }
    void setTimeToLive(double timeToLive) { timeToLive_ = timeToLive; }
    const std::shared_ptr<DAVEvent>& triggeredEvent() const { return triggeredEvent_; }
    void setTriggeredEvent(const std::shared_ptr<const DAVEvent>& event) { triggeredEvent_ = copied(event); }
    const std::shared_ptr<DAVEvent>& timedOutEvent() const { return timedOutEvent_; }
    void setTimedOutEvent(const std::shared_ptr<const DAVEvent>& event) { timedOutEvent_ = copied(event); }
    const std::shared_ptr<DAVEvent>& expiredEvent() const { return expiredEvent_; }
    void setExpiredEvent(const std::shared_ptr<const DAVEvent>& event) { expiredEvent_ = copied(event); }
    double creationTimestamp() const { return creationTimestamp_; }
    void setCreationTimestamp(double creationTimestamp) { creationTimestamp_ = creationTimestamp; }
    bool isActive() const { return active_; }
    void setActive(bool active) { active_ = active; }
    double triggeredTimestamp() const { return triggeredTimestamp_; }
    void setTriggeredTimestamp(double triggeredTimestamp) { triggeredTimestamp_ = triggeredTimestamp; }

private:
    static std::shared_ptr<DAVEvent> copied(const std::shared_ptr<const DAVEvent>& event) {
        return event ? event->copy() : nullptr;
    }

    std::string name_;
    std::string origin_;
    DAVValueRef value_;
    std::string triggerEventName_;
    double triggerTimeout_ = 0;
    double timeToLive_ = 0;
    std::shared_ptr<DAVEvent> triggeredEvent_;
    std::shared_ptr<DAVEvent> timedOutEvent_;
    std::shared_ptr<DAVEvent> expiredEvent_;
    double creationTimestamp_ = 0;
    bool active_ = false;
    double triggeredTimestamp_ = 0;
};
