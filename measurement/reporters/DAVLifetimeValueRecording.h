#pragma once
// The lifetime value of purchases, registered at load as the engine's lifetime-value
// recorder (DAVLifetimeValueRecorder.h). For each purchase event the engine stores, the
// amount is added, in micros (millionths of the currency unit), to the internal user
// property "_ltv_" + the currency in upper case (origin "auto", 64-bit integer, last set
// now). Worker queue, inside the engine's transaction; no state of its own.
//
// DAVIsLifetimeValuePurchaseEvent: the names "_iap" and "ecommerce_purchase".
//
// DAVRecordLifetimeValueToDatabase answers YES when nothing needed recording or the amount
// was recorded, and NO (the engine then rolls back and leaves the event unstored) when the
// amount is out of range or the database failed:
// - "currency" must be a string of 3 UTF-16 units whose upper case makes a valid internal
//   user-property name, else 22000 and YES; "value" a double or integer, else 22001 and YES.
// - "ecommerce_purchase": value × 1,000,000 rounded half away from zero; "_iap": the value
//   already in micros, truncated toward zero. A result outside the 64-bit range (NaN
//   included) logs 22002 and answers NO, as does a total that would leave it (the stored
//   total is kept).
// - The stored lifetime values are read newest first (22003). A currency not tracked yet
//   while maxTrackedCurrencies or more are deletes only the one set longest ago (22004).
//   The total is written (22005 on failure, 22006 on success). Amounts may be negative.
// A database call counts as failed only when it answers NO together with an error.

#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/foundation/DAVEvent.h"

bool DAVIsLifetimeValuePurchaseEvent(const DAVEvent& event);
[[nodiscard]] bool DAVRecordLifetimeValueToDatabase(DAVUserAttributesTable& userAttributes, const DAVEvent& event);
