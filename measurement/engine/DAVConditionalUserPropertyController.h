#pragma once
// DAVConditionalUserPropertyController: conditional user properties (set, clear, query) and
// the pass the engine's intake runs for every event before writing it. The
// conditional-properties library registers its controller at load; until one is
// registered, sharedInstance() answers an inert controller that drops sets and clears,
// answers queries with nothing and whose pass answers an empty list (nothing triggered,
// nothing written). Registration and sharedInstance() are safe from any thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVConditionalUserProperty.h"
#include "measurement/foundation/DAVEvent.h"
#include "platform/foundation/Value.h"

class DAVConditionalUserPropertyController {
public:
    virtual ~DAVConditionalUserPropertyController() = default;

    // Any thread; both return at once and the work runs later on the worker queue. Set
    // stores the property under `name` (a null value removes it); clear removes the
    // property of that name, logging the clear event.
    virtual void setConditionalUserProperty(const std::shared_ptr<const DAVConditionalUserProperty>& property,
                                            const std::string& name);
    virtual void clearConditionalUserPropertyWithClearEvent(const std::shared_ptr<const DAVEvent>& clearEvent,
                                                            const std::string& name);
    // Any thread but the worker queue, which it waits for: the stored properties whose name
    // begins with the prefix and whose origin matches (null values: any). Nothing on failure.
    virtual std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>>
    conditionalUserPropertiesWithNamePrefix(const foundation::Value& prefix, const foundation::Value& origin);

    // Worker queue. Writes the timed-out and expired properties' events itself and answers
    // the events the logged one triggers, to be written after it in order; nothing when the
    // pass failed (the intake then writes the event alone).
    virtual std::optional<std::vector<std::shared_ptr<DAVEvent>>> processEventOnWorkerQueue(
        const std::shared_ptr<DAVEvent>& event);

    // The registered controller, else the inert one.
    static std::shared_ptr<DAVConditionalUserPropertyController> sharedInstance();
};

// Installs the controller (null brings back the inert one) and answers the one it replaces
// (null when the inert one was in place).
std::shared_ptr<DAVConditionalUserPropertyController> DAVRegisterConditionalUserPropertyController(
    std::shared_ptr<DAVConditionalUserPropertyController> controller);
