#pragma once
// DAVConditionalUserPropertyController: the conditional-user-property pass the engine's
// intake runs for every event before writing it. The conditional-properties library
// registers its controller at load; until one is registered, sharedInstance() answers an
// inert controller whose pass answers an empty list (nothing triggered, nothing written).
// Registration and sharedInstance() are safe from any thread.

#include <memory>
#include <optional>
#include <vector>

#include "measurement/foundation/DAVEvent.h"

class DAVConditionalUserPropertyController {
public:
    virtual ~DAVConditionalUserPropertyController() = default;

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
