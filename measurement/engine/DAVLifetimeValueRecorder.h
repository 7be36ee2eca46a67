#pragma once
// DAVLifetimeValueRecorder: the lifetime value of purchases, which the intake records in a
// transaction of its own before counting an event. The lifetime-value library registers its
// two operations at load; until then no event is a purchase and recording answers YES.
// Registration and the two operations are safe from any thread; recording runs on the
// worker queue inside the engine's transaction.

#include <functional>

#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/foundation/DAVEvent.h"

struct DAVLifetimeValueRecording {
    std::function<bool(const DAVEvent& event)> isPurchaseEvent;
    // NO rolls the transaction back and leaves the event unstored.
    std::function<bool(DAVUserAttributesTable& userAttributes, const DAVEvent& event)> recordLifetimeValueToDatabase;
};

class DAVLifetimeValueRecorder {
public:
    static bool isPurchaseEvent(const DAVEvent& event);
    [[nodiscard]] static bool recordLifetimeValueToDatabase(DAVUserAttributesTable& userAttributes,
                                                            const DAVEvent& event);
};

// Installs the operations (an empty one answers as the default does) and answers those it replaces.
DAVLifetimeValueRecording DAVRegisterLifetimeValueRecording(DAVLifetimeValueRecording recording);
