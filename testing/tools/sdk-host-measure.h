#pragma once
// The measurement mode of sdk-host (--measure): after the core's configure has started
// analytics, waits for the engine's set-up and prints "measurement set up", then runs the
// commands read from standard input, one a line, on the main thread:
//
//   event NAME [KEY=VALUE ...]   logEventWithName of the public interface; a VALUE of
//                                decimal digits (optional sign) is an integer, one with a
//                                "." a double, anything else text; "..." quotes text with
//                                spaces (quoted text stays text)
//   events COUNT NAME            COUNT such events, each with "n" = 0, 1, ...
//   property NAME [VALUE]        setUserPropertyString of the public interface (no VALUE
//                                removes the property)
//   wait SECONDS                 pumps the main run loop for real seconds (a virtual clock
//                                does not move)
//   sync                         returns once the analytics gate, "DAVAnalyticsQueue" and
//                                the engine's worker queue are idle together and nothing is
//                                in flight, work one hands to another included
//   stored MARK                  syncs, then prints "stored MARK": every event logged before
//                                it is in the database, its transaction committed
//   advance SECONDS              (virtual clock only) moves the clock to each deadline due
//                                within SECONDS in turn, letting the process settle before
//                                each step (foundation::RunLoop::runFor), then syncs
//   bundle                       syncs, then runs bundling steps on the worker queue until
//                                one answers NO and prints "bundled N"
//   cup NAME VALUE TRIGGER TIMEOUT TTL TRIGGERED TIMEDOUT EXPIRED
//                                sets a conditional user property of origin "app" through
//                                the registered controller: VALUE as `event` reads it, the
//                                trigger event's name, the trigger time-out and time to live
//                                in seconds, and the names of the events logged when it is
//                                triggered, times out and expires ("-" for an empty trigger
//                                or no event); `sync` waits for it
//   cup-clear NAME [EVENT]       clears the conditional user property, logging EVENT if given
//   activate, show CLASS, screen NAME CLASS, open URL
//                                the app's screens and links (sdk-host-screens.h)
//   ad-begin ID                  an ads library begins the exposure of ad unit ID
//   ad-end ID                    ... and ends it
//   product ID PRICE CURRENCY [TITLE]
//                                the store sells the product from then on: PRICE a decimal
//                                ("0.99"), CURRENCY a three-letter code, TITLE its name
//   purchase ID QUANTITY TRANSACTION [ORIGINAL]
//                                the default payment queue tells its observers of one purchased
//                                transaction of the product, dated now, with that identifier
//                                (and an original transaction of identifier ORIGINAL); `sync`
//                                waits for the purchase reporting it sets off
//   reset                        resetAnalyticsData of the public interface; `sync` waits for it
//   background                   the application resigns active and enters the background
//   foreground                   the application enters the foreground and becomes active
//   report-commits               from then on prints "commit" each time the engine's database
//                                is about to commit a transaction, from the committing thread:
//                                a test can kill the host at a step of its work
//   help                         prints the commands
//
// For each finished request to the measurement service (VED_MEASUREMENT_URL) it prints, numbering fetches and
// uploads from 1 on their own, where STATUS is the HTTP status, or "error DOMAIN CODE" when
// no whole reply came (none, or one cut off after its status line):
//   config N: STATUS
//   upload N: STATUS bundles K events M
//     bundle INDEX: NAME ...     one line per bundle of the upload (INDEX from 1), the names
//                                of its events in order
//
// At the end of the input it syncs, writes the persisted state to disk, prints "done" and
// answers 0. A line it cannot read is printed as "cannot read: <line>"; it then syncs and
// writes the persisted state as at the end, and answers 4. Without an engine set up within
// the hang limit (sdk-host's --hang-seconds) it prints "no measurement set-up" and answers 3;
// `sync` gives up after that limit too (saying so on standard error), and so does a run of
// the main loop waiting for the process to settle (foundation::RunLoop::realTimeLimit).

#include <memory>

#include "platform/time/Clock.h"

namespace sdk_host {

// `virtualClock` is the clock the host installed, or null on the system clock; `hangSeconds`
// is how long a wait for what is sure to come (the set-up, a step of sync) may take.
int runMeasurement(const std::shared_ptr<foundation::VirtualClock>& virtualClock, double hangSeconds);

}  // namespace sdk_host
