#pragma once
// DAVAlarm: a named one-shot timer on a given queue (the engine's upload timer, the
// session reporter's two timers, the search-ad report timer).
//
// - runAfterDelay drops any pending run, makes the block's run pending at now + delay
//   (scheduledTimestamp) and arms a wall-clock timer with no leeway: the run follows the
//   device's clock, so a clock set forward past the due time fires it and one set back
//   delays it. A delay of 0 or less fires at once. Logs 2002 with the delay. A null block
//   logs 2000 and changes nothing: a pending run stays pending.
// - Firing (on the alarm's queue) logs 2001 ("<name> fired"), cancels the alarm and then
//   runs the block, so the block may schedule the alarm again.
// - cancel drops the pending run (2003 "<name> canceled"; 2004 "<name> is not active" when
//   the run had no live timer); on an idle alarm it does nothing and logs nothing.
// - Releasing the alarm cancels it: a pending run needs its owner to keep the alarm.
//
// Thread-safe: any thread may schedule, cancel and read the alarm while it fires (the
// session reporter uses its alarms from several threads). A run superseded while it was
// about to fire does not run. Logging goes through the measurement monitor.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/time/Date.h"

class DAVAlarm : public std::enable_shared_from_this<DAVAlarm> {
public:
    // initWithDispatchQueue:name: an idle alarm; an empty name becomes "Timer".
    static std::shared_ptr<DAVAlarm> create(std::shared_ptr<dispatch::Queue> queue, const std::string& name);
    ~DAVAlarm();
    DAVAlarm(const DAVAlarm&) = delete;
    DAVAlarm& operator=(const DAVAlarm&) = delete;

    void runAfterDelay(double delay, dispatch::Block block);
    void cancel();
    // The due date of the pending run; nothing when idle.
    std::optional<foundation::Date> scheduledTimestamp() const;
    // Whether a timer exists and has not been cancelled.
    bool hasActiveTimerForTesting() const;
    const std::string& name() const { return name_; }

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVAlarm(Passkey, std::shared_ptr<dispatch::Queue> queue, std::string name);

private:
    void fire(uint64_t run);
    void cancelLocked() REQUIRES(mutex_);
    bool hasActiveTimerLocked() const REQUIRES(mutex_);

    const std::shared_ptr<dispatch::Queue> queue_;
    const std::string name_;
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<dispatch::Timer> timer_ GUARDED_BY(mutex_);  // the last run's timer, kept after it is cancelled
    std::optional<foundation::Date> scheduledTimestamp_ GUARDED_BY(mutex_);
    dispatch::Block block_ GUARDED_BY(mutex_);  // the pending run's block
    std::string fireMessage_ GUARDED_BY(mutex_);
    uint64_t run_ GUARDED_BY(mutex_) = 0;  // counts schedules, so a superseded firing is recognised
};
