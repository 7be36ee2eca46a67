#pragma once
// DAVConditionalUserPropertyDatabaseController: the conditional-user-property controller
// registered at load (DAVConditionalUserPropertyController.h). The requests, the waiting
// and the active properties are rows of the engine's database, and the user property itself
// is a row of the user-properties table; the controller keeps only whether that table held
// a row when it last looked (DAVTableStamp.h), so that while none is stored the pass for an
// event reads nothing and runs no transaction. It works on the engine
// made by DAVMeasurement::initializeSharedInstanceWithAppID; without one, sets and clears
// are dropped and queries answer nothing.
//
// Any thread:
// - setConditionalUserProperty: a null record logs 11002. The record is copied, the copy
//   takes `name`, must pass DAVIsValidConditionalUserProperty and is stamped with its
//   creation time now; then the worker queue sets it ("DAVConditionalUserPropertyController:93")
//   or, without a value, removes it.
// - clearConditionalUserPropertyWithClearEvent: a valid name schedules the removal of a
//   record with that name and the clear event as its expired event
//   ("DAVConditionalUserPropertyController:118"); an invalid one is logged by the validator.
// - conditionalUserPropertiesWithNamePrefix: a prefix or an origin that is neither null nor
//   text logs 11003 / 11004 with its class name and answers nothing at once. Otherwise it
//   waits for the worker queue ("DAVConditionalUserPropertyController:168") at most 30
//   seconds on the installed clock: a disabled engine logs 11005, a failed read 11006, and
//   a wait that times out answers nothing (the late block writes only into storage it
//   shares with the call, never into the caller's frame). Called on the worker queue it
//   answers nothing at once, with the scheduler's 30004 for its block ID.
//
// Worker queue (each asserts the shared engine's worker queue, when there is one):
// - setConditionalUserPropertyOnWorkerQueue: disabled 11007, null 11008; in one transaction:
//   the stored row of the name is read (11009 rolls back), another stored origin logs 11010.
//   Over an active stored row the request keeps the stored origin, creation time, trigger
//   name, triggered event, trigger time-out, active mark and triggered time, and the user
//   property is rewritten with the new value (last set now, the stored origin); no event.
//   Otherwise an empty trigger name makes the request active at its creation time, writes
//   the user property (last set = creation time) and logs its triggered event, stamped at
//   the creation time, after the commit; a request that came marked active writes the user
//   property with its own triggered time. A failed user-property write logs 11011 and goes
//   on (11012 on success). The row is stored (11013); when it cannot be (11014, as a 1001st
//   name) the transaction rolls back and no event is logged, so no user property is left
//   without a row to expire or clear it.
// - removeConditionalUserPropertyOnWorkerQueue: disabled 11015, null 11016; in one
//   transaction: a failed read (11017) rolls back, no row logs 11018 and changes nothing;
//   the row is deleted (11019 rolls back) and, when it was active, its user property
//   (11020 rolls back); after the commit the request's expired event is logged with the
//   stored origin, stamped now.
// - processEventOnWorkerQueue: the pass for each logged event (null: 10000, nothing). In
//   one transaction: time-outs (inactive, |now - creation| > trigger time-out: row deleted,
//   timed-out event), expiries (active, |now - triggered| > time to live: user property and
//   row deleted, expired event), then triggers (inactive rows waiting for the event's name,
//   |now - creation| <= trigger time-out: user property written with last set now, row
//   stored active and triggered now, triggered event). Any failed step rolls everything
//   back and answers nothing; with no row stored, it answers an empty list at once. After
//   the commit the time-out and expiry events are written, in order, and the triggered
//   events answered for the intake to write after the event.
//
// Events written are built fresh from the stored ones: the property's origin, internal
// naming rules, the stored name and parameters, the moment named above, no previous time;
// one that cannot be built is left out. A database call counts as failed only when it
// answers NO together with an error.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVTableStamp.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"

class DAVMeasurement;
class DAVDatabase;
class DAVConditionalPropertiesTable;
class DAVUserAttributesTable;

class DAVConditionalUserPropertyDatabaseController final
    : public DAVConditionalUserPropertyController,
      public std::enable_shared_from_this<DAVConditionalUserPropertyDatabaseController> {
public:
    // The one controller, made on first use and never destroyed.
    static std::shared_ptr<DAVConditionalUserPropertyDatabaseController> sharedInstance();

    void setConditionalUserProperty(const std::shared_ptr<const DAVConditionalUserProperty>& property,
                                    const std::string& name) override;
    void clearConditionalUserPropertyWithClearEvent(const std::shared_ptr<const DAVEvent>& clearEvent,
                                                    const std::string& name) override;
    std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>> conditionalUserPropertiesWithNamePrefix(
        const foundation::Value& prefix, const foundation::Value& origin) override;

    void setConditionalUserPropertyOnWorkerQueue(const std::shared_ptr<DAVConditionalUserProperty>& property);
    void removeConditionalUserPropertyOnWorkerQueue(const std::shared_ptr<DAVConditionalUserProperty>& property);
    std::optional<std::vector<std::shared_ptr<DAVEvent>>> processEventOnWorkerQueue(
        const std::shared_ptr<DAVEvent>& event) override;

private:
    using Events = std::vector<std::shared_ptr<DAVEvent>>;
    // The pass's steps, inside its transaction (the connection's); each takes the tables it uses; false fails the
    // pass.
    [[nodiscard]] bool removeTimedOutCUPWithTimedOutEvents(DAVConditionalPropertiesTable& properties,
                                                           Events& timedOutEvents);
    [[nodiscard]] bool removeExpiredCUPWithExpiredEvents(DAVConditionalPropertiesTable& properties,
                                                         DAVUserAttributesTable& userAttributes, Events& expiredEvents);
    std::optional<Events> updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
        DAVConditionalPropertiesTable& properties, DAVUserAttributesTable& userAttributes,
        const std::string& eventName);
    // Whether no row is stored, asked of the database only when the table changed since the
    // last answer.
    bool isTableEmpty(DAVDatabase& database);
    // Queues the work on the shared engine's worker queue, holding this controller weakly.
    void scheduleOnWorkerQueue(const char* blockID,
                               std::function<void(DAVConditionalUserPropertyDatabaseController&)> work);

    // The table at the last look and whether it was empty then (worker queue).
    struct {
        DAVTableStamp stamp;
        bool empty = false;
    } lastLook_;
};
