#pragma once
// The measurement mode of sdk-host (--measure): the commands it reads from standard input,
// what it prints and its exit statuses are kMeasureHelp, which sdk-host's --help prints.

#include <memory>
#include <string>

#include "platform/time/Clock.h"

namespace sdk_host {

extern const char kMeasureHelp[];

// The host watches the engine's reports for commits that fail, so that `stored` says when
// what it waited for is not in the database. Before configure.
void watchCommits();

// Whether `name` is a step --kill-in-wipe-out can name.
bool isWipeOutStep(const std::string& name);
// --kill-in-wipe-out: the process kills itself (SIGKILL) when a wipe-out of the analytics data
// reaches the step of that name. Before configure.
void killInWipeOut(const std::string& step);

// `virtualClock` is the clock the host installed, or null on the system clock; `hangSeconds`
// is how long a wait for what is sure to come (the set-up, a step of sync) may take;
// `waitsForSetUp` false runs the commands from the engine's making on, the set-up's outcome
// said after them (--no-set-up-wait).
int runMeasurement(const std::shared_ptr<foundation::VirtualClock>& virtualClock, double hangSeconds,
                   bool waitsForSetUp);

}  // namespace sdk_host
