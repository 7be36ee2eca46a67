#pragma once
// DAVFirstOpen: the app's first open, once per installation and again after a reset of the
// data: "_fi" and "_fot", the event "_f", the engine's session start, the first engagement
// "_e" and the launch link's campaign. It owns the first open's time (the library's first
// load in this installation, persisted at creation; a reset makes it the analytics layer's
// load time) and whether a reset made while the engine was disabled owes one.
//
// Threads: the worker queue (report, startOver, reportOwed; asserted), time() from any.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "measurement/engine/DAVEngineParts.h"
#include "measurement/engine/DAVWipeout.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "platform/dispatch/QueueChecker.h"

// The keychain item counting the first opens of the app stored in this and earlier
// installations (decimal text); the intake raises it when it stores "_f".
inline constexpr const char kDAVFirstOpenCountKeychainIdentifier[] = "_pfo";

class DAVFirstOpen {
public:
    // The engine's operations a first open goes through, called on the worker queue from
    // within report(): a user property set (DAVMeasurement::setUserAttributeOnWorkerQueue),
    // an event through the intake's front (DAVIntakeFront::handleEvent), a session start at a
    // time (reportSessionStartOnWorkerQueueWithTimestamp, in the foreground) and the kept
    // launch link's campaign (reportStoredCampaignEventOnWorkerQueue).
    struct Hooks {
        std::function<void(const std::shared_ptr<DAVUserAttribute>&)> setUserProperty;
        std::function<void(std::shared_ptr<DAVEvent>)> handleEvent;
        std::function<void(double timestamp)> reportSessionStart;
        std::function<void(std::optional<int64_t> clickTimestampInMs)> reportStoredCampaign;
    };
    // The first open's time: the persisted load time when it is a number, else the analytics
    // layer's load time, then persisted. The parts and the wipe-out outlive the first open.
    DAVFirstOpen(std::shared_ptr<dispatch::Queue> workerQueue, std::shared_ptr<DAVPersistedConfig> persistedConfig,
                 const DAVEngineParts& parts, const DAVWipeout& wipeout, Hooks hooks);

    double time() const { return time_; }
    // Once "_fot" is stored (23019 when it cannot be asked), only: the keychain's "_pfo"
    // counter set to 1 when it holds none, the deferred flag and the load time removed, and a
    // session start now (immediate start on). Otherwise, in order: "_fi" (1 when the counter
    // is above 0 or the version is the original one, DAVParseVersion) and "_fot" (the load
    // time in ms rounded up to the next hour), each read back (23161 / 23162, 23020 / 23021:
    // stop); "_f" with "_pdoz" (the DOZ app ID before the last wipe-out, when there is one),
    // "_pfo", "_uwa", "_dac" (deferred collection), "_et" (efficient reporting) and the
    // screen's parameters at the load time; the deferred flag and the load time removed; the
    // listeners told; a session start at the load time (immediate start on); "_e" ("_et" 1,
    // "_fr" 1 when efficient) unless redundant engagement is removed; the first-open time
    // persisted unrounded; the launch link reported as clicked 1 ms before it. The rows of that
    // first open go under one commit of the database (a group, DAVSqliteStore.h, where none is
    // open), and the deferred flag and the load time are removed once it is kept: a kill keeps
    // the first open whole or leaves it to the next start.
    void report();
    // After a reset of the data: the load time becomes the first open's (and is persisted),
    // reported at once when `reportNow`, else owed to the next reportOwed().
    void startOver(double loadTimestamp, bool reportNow);
    // The first open a reset owes, if any, reported.
    void reportOwed();

    // ms − (ms mod 3600000) + 3600000: a whole hour moves to the next one. Past the 64-bit
    // maximum the maximum is answered.
    static int64_t timestampMillisRoundedUpToNextHour(int64_t milliseconds);

private:
    // The first open's steps once "_fot" was not found; `count` is the keychain's counter.
    void reportFirstOpen(DAVUserAttributesTable& userAttributes, int64_t count) REQUIRES(worker_);

    const dispatch::QueueChecker worker_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    const DAVEngineParts& parts_;
    const DAVWipeout& wipeout_;
    const Hooks hooks_;
    std::atomic<double> time_{0};
    bool owed_ GUARDED_BY(worker_) = false;
};
