#pragma once
// foundation::RunLoop: the main thread's event loop. RunLoop::main() belongs to the main
// thread (dispatch/MainThread.h: the first thread that runs it, the process's initial
// thread until then); running it from another thread aborts with a message. Timers,
// delayed performs and file descriptors may be added and removed from any thread; their
// callbacks always run on the main thread.
//
// One pass of the loop: wait (see below) until something is ready, then run the blocks
// that were on the main queue when the pass began, the timers and delayed performs that
// became due, and the callbacks of ready file descriptors; then tell the pass observers
// (as-soon-as-possible notifications are posted there).
//
// Every timer and delayed perform is a deadline on the installed clock (dispatch/
// Scheduler.h). Running the loop:
// - run(): passes until stop() (from any thread) ends it; a stop() that comes while no
//   run() is running ends the next one at once. With a virtual clock it never moves time.
// - runFor(seconds), system clock: passes for `seconds` of real time.
//   Virtual clock: moves virtual time to now + seconds in steps, to each next deadline in
//   order; before each step, and at the end, it lets the process settle: it runs passes,
//   waiting real time for wake-ups, until the process is quiescent (dispatch/
//   PendingWork.h) and nothing is ready on the loop. A block queued with after(900)
//   thus runs inside runFor(900) in milliseconds.
// - runUntil(predicate, timeout): runs passes until the predicate holds (checked before
//   the first pass, after every pass, and at least every 10 ms of real time) and answers
//   true, or answers false when `timeout` has passed. System clock: `timeout` is real time.
//   Virtual clock: while work is pending it waits in real time (real I/O stays real);
//   once the process has settled and the predicate is still false, it moves virtual
//   time to the next deadline, never beyond `timeout` seconds after the start; when no
//   deadline is left it moves time to that limit and answers false.
// With a virtual clock, neither runs for more than realTimeLimit() seconds of real time:
// runUntil then answers false, runFor stops waiting for the process to settle. The limit is
// only there so that a hung process does not wait forever; a test program, whose work may
// be slowed down a lot by a loaded machine, sets it to its own bound for a hang.
// Calls may nest (a callback may run the loop).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class Timer;

class RunLoop {
public:
    static constexpr double kDefaultRealTimeLimit = 30.0;
    // The limit of real time, for every run loop of the process (any thread; a value that is
    // not a positive number is taken as the default).
    static void setRealTimeLimit(double seconds);
    static double realTimeLimit();

    static RunLoop& main();

    void run();
    void stop();
    void runFor(double seconds);
    bool runUntil(const std::function<bool()>& predicate, double timeout);

    // Whether the calling thread owns this run loop.
    bool isCurrent() const;
    // Aborts with a message when it does not (in debug and sanitized builds; nothing otherwise:
    // a programming check, dispatch/ProgrammingCheck.h), as dispatch::Queue::assertCurrent does
    // for a queue.
    void assertCurrent() const;

    // Schedules a timer on this loop; the loop keeps it until it is invalidated.
    void addTimer(const std::shared_ptr<Timer>& timer);

    // Runs `block` on this loop after `delay` seconds, keyed by a target (any address
    // that identifies the requester) and a selector name, so that the request can be
    // cancelled by that key. Requests are kept by that key: a cancel costs what it
    // cancels, however many other requests are pending.
    void performSelector(const void* target, std::string selector, double delay, std::function<void()> block);
    void cancelPreviousPerformRequestsWithTarget(const void* target, std::string_view selector);
    void cancelPreviousPerformRequestsWithTarget(const void* target);

    // Calls `callback(revents)` on this loop while `fd` is ready for `events` (poll(2)
    // flags). Remove the source before closing the descriptor.
    using SourceId = uint64_t;
    SourceId addFileDescriptor(int fd, short events, std::function<void(short revents)> callback);
    void removeFileDescriptor(SourceId id);

    // Called on the loop's thread at the end of every pass; `idle` tells that nothing is
    // ready any more (the loop would wait next).
    uint64_t addPassObserver(std::function<void(bool idle)> observer);
    void removePassObserver(uint64_t token);

    // Makes a waiting pass return (any thread).
    void wakeUp();

    // Test-only: lets the work of the test end (runs passes until the process is quiescent,
    // for at most realTimeLimit() of real time), then drops what is left for the main
    // thread: main-queue blocks, `after` blocks and timers (dispatch::resetForTesting),
    // this loop's timers (invalidated), delayed performs and file descriptors, and a
    // pending stop(). Pass observers stay.
    static void resetForTesting();

private:
    RunLoop();
    friend class Timer;

    struct Callout {
        std::shared_ptr<Timer> timer;  // a timer, or a delayed perform:
        const void* target = nullptr;
        std::string selector;
        std::function<void()> block;
        uint64_t entry = 0;  // scheduler entry
        bool due = false;
    };
    struct Source {
        int fd;
        short events;
        std::shared_ptr<std::function<void(short)>> callback;
    };

    void enterRun();
    void pass(double maxWait);  // maxWait < 0: until woken
    bool hasReadyWork();
    bool isSettled();
    void settle(double realDeadline);
    void markDue(uint64_t id);
    // Hands the callout's deadline to the scheduler; a callout removed meanwhile gives it back.
    void scheduleCallout(uint64_t id, double delay, double interval) EXCLUDES(mutex_);
    void fireDueCallouts();
    void removeTimer(uint64_t id);
    using PerformKey = std::pair<const void*, std::string>;
    // Moves the pending performs of `ids` out of callouts_.
    void takePerforms(const std::set<uint64_t>& ids, std::vector<Callout>& taken) REQUIRES(mutex_);
    // Drops a perform that is leaving callouts_ from performs_.
    void forgetPerform(const Callout& callout, uint64_t id) REQUIRES(mutex_);
    static void cancelEntries(const std::vector<Callout>& cancelled);
    void reset();

    int wakeFd_;
    std::atomic<bool> stopRequested_{false};

    dispatch::Mutex mutex_;
    std::map<uint64_t, Callout> callouts_ GUARDED_BY(mutex_);
    // The delayed performs among callouts_, by target and selector.
    std::map<PerformKey, std::set<uint64_t>> performs_ GUARDED_BY(mutex_);
    std::deque<uint64_t> due_ GUARDED_BY(mutex_);
    std::map<SourceId, Source> sources_ GUARDED_BY(mutex_);
    std::map<uint64_t, std::shared_ptr<std::function<void(bool)>>> passObservers_ GUARDED_BY(mutex_);
    uint64_t nextId_ GUARDED_BY(mutex_) = 1;
};

}  // namespace foundation
