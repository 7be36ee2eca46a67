#pragma once
// The one place where deadlines live: every `after`, dispatch timer, run-loop timer,
// delayed perform and wait time-out is an entry here, measured on the installed clock's
// uptime (foundation::Clock::current()).
//
// - With a real clock, a scheduler thread fires each entry when its deadline passes.
// - With a VirtualClock, entries fire only when virtual time reaches them: the scheduler
//   observes the clock, and every advance fires what became due before advance()
//   returns, in deadline order, on the advancing thread.
// - When another clock is installed, entries keep the time they had left and are
//   re-armed on the new clock.
//
// An entry's action runs on whichever thread fires it, one action at a time: it must be
// short and must not block. Actions only hand work on (queue a block, mark a timer due,
// release a waiter); they may schedule and cancel entries, not call nextDeadline() or
// fireDue(). A delay that is not a number or negative counts as 0.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/dispatch/Mutex.h"
#include "platform/time/Clock.h"

namespace dispatch {

class Scheduler {
public:
    using EntryId = uint64_t;  // never 0

    static Scheduler& shared();

    // Fires `action` after `delay` seconds, then every `interval` seconds when interval > 0
    // (missed periods are coalesced into one firing). Internal entries (wait time-outs)
    // survive resetForTesting; the others are dropped by it.
    EntryId schedule(double delay, double interval, std::function<void()> action, bool internal = false);
    // Answers whether the entry was still armed; an action already firing completes.
    bool cancel(EntryId id);

    // The earliest deadline (uptime on the installed clock), if any entry is armed. Waits
    // for a firing in progress, so what it handed on (a queued block) is visible after.
    std::optional<double> nextDeadline() EXCLUDES(mutex_);
    // Fires every entry whose deadline has passed.
    void fireDue() EXCLUDES(mutex_);

    // Drops every entry but the internal ones.
    void resetForTesting();

private:
    Scheduler();
    struct Entry {
        EntryId id;
        double interval;
        bool internal;
        std::function<void()> action;
    };
    using Key = std::pair<double, uint64_t>;  // deadline, insertion order

    void insertLocked(double deadline, Entry entry) REQUIRES(mutex_);
    void run();
    void followInstalledClock();
    void clockChanged();

    static constexpr double kNoDeadline = std::numeric_limits<double>::infinity();

    // Lock order: followMutex_, then firingMutex_, then mutex_. An action runs under
    // firingMutex_, and under followMutex_ as well when it became due with a clock change, so
    // it must not install a clock; it never runs under mutex_.
    Mutex mutex_;
    std::condition_variable_any changed_;
    uint64_t generation_ GUARDED_BY(mutex_) = 0;
    // The earliest deadline the thread waits for (kNoDeadline: none; -kNoDeadline while
    // it fires): scheduling later than that does not wake it.
    double armedDeadline_ GUARDED_BY(mutex_) = -kNoDeadline;
    std::map<Key, Entry> entries_ GUARDED_BY(mutex_);
    std::unordered_map<EntryId, Key> keys_ GUARDED_BY(mutex_);
    uint64_t nextSequence_ GUARDED_BY(mutex_) = 1;
    EntryId nextId_ GUARDED_BY(mutex_) = 1;
    // Changed only by followInstalledClock, under followMutex_ as well.
    std::shared_ptr<foundation::Clock> clock_ GUARDED_BY(mutex_);

    Mutex firingMutex_;  // one firing at a time, so actions run in deadline order
    Mutex followMutex_;  // one clock change at a time
    uint64_t clockObserver_ GUARDED_BY(followMutex_) = 0;
};

}  // namespace dispatch
