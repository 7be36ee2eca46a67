/*
 * Runs the main thread's work in passes: a pass polls the wake descriptor and the registered ones,
 * drains the main queue, fires due callouts, calls the callbacks of ready descriptors and then
 * tells the observers. The scheduler runs no callout itself; it marks an id due and wakes the
 * loop. Timers and delayed performs share one callout table under mutex_, which is released before
 * a callback runs, so callbacks may call into the loop. runFor and runUntil repeat passes until a
 * time or a predicate; under a virtual clock they give ready work a chance to run before they move
 * time.
 */
#include "platform/foundation/RunLoop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/dispatch/Testing.h"
#include "platform/foundation/Timer.h"
#include "platform/time/Clock.h"

namespace foundation {
namespace {

using Steady = std::chrono::steady_clock;

// Real seconds that work may take to settle while the clock is virtual, where the caller's own
// seconds are virtual ones.
std::atomic<double> realTimeLimitSeconds{RunLoop::kDefaultRealTimeLimit};

// The longest a pass of runUntil or runFor waits before looking again.
constexpr double kWaitSlice = 0.01;

// Not a number or negative: none; at most about thirty years, so that deadlines stay representable.
double boundedSeconds(double seconds) {
    // NaN needs its own test: it compares false with everything, so std::min below would hand it
    // back.
    if (std::isnan(seconds) || seconds < 0) return 0;
    // 1e9 seconds are 1e18 nanosecond ticks, below the 9.2e18 an int64_t holds; infinity is cut to
    // this as well.
    return std::min(seconds, 1e9);
}

Steady::time_point realDeadline(double seconds) {
    return Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
}

double realSecondsUntil(Steady::time_point deadline) {
    return std::chrono::duration<double>(deadline - Steady::now()).count();
}

}  // namespace

RunLoop& RunLoop::main() {
    static RunLoop* loop = new RunLoop();  // lives for the process: other threads wake it until the end
    return *loop;
}

RunLoop::RunLoop() : wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (wakeFd_ < 0) {
        std::perror("RunLoop: eventfd");
        std::abort();
    }
    // Both hooks keep this pointer, which holds because the loop made by main() is never
    // destroyed. The second one ends a poll early when background work runs out, so a waiting pass
    // can see that things have settled.
    dispatch::setMainQueueWakeUp([this] { wakeUp(); });
    dispatch::addQuiescenceObserver([this] { wakeUp(); });
}

bool RunLoop::isCurrent() const { return dispatch::isMainThread(); }

void RunLoop::assertCurrent() const {
    VED_PROGRAMMING_CHECK(isCurrent(), "RunLoop: code that must run on the run loop's thread runs elsewhere");
}

void RunLoop::wakeUp() {
    uint64_t one = 1;
    ssize_t written = write(wakeFd_, &one, sizeof one);
    (void)written;  // a full counter already wakes the loop
}

void RunLoop::enterRun() {
    static std::once_flag bound;
    // Binding happens once, on the first run; each run is then checked, and a wrong thread aborts
    // the process instead of running main-thread work.
    std::call_once(bound, [] { dispatch::bindMainThread(); });
    if (!dispatch::isMainThread()) {
        std::fputs("RunLoop: the main run loop runs on the main thread only\n", stderr);
        std::abort();
    }
}

// ---- Running ----

void RunLoop::run() {
    // The stop flag is taken and cleared in one step before each pass: a stop() that came before
    // run() ends it without a pass, and the run() after that starts fresh.
    enterRun();
    while (!stopRequested_.exchange(false)) pass(-1);
}

void RunLoop::setRealTimeLimit(double seconds) {
    // Zero, negative, infinite and NaN values bring the default back instead of leaving no time at
    // all.
    realTimeLimitSeconds = std::isfinite(seconds) && seconds > 0 ? boundedSeconds(seconds) : kDefaultRealTimeLimit;
}

double RunLoop::realTimeLimit() { return realTimeLimitSeconds; }

void RunLoop::stop() {
    // Set before the wake-up, so that the loop finds the flag when the poll returns.
    stopRequested_ = true;
    wakeUp();
}

void RunLoop::runFor(double seconds) {
    enterRun();
    seconds = boundedSeconds(seconds);
    auto clock = std::dynamic_pointer_cast<VirtualClock>(Clock::current());
    if (!clock) {
        auto end = realDeadline(seconds);
        // The body comes first, so runFor(0) still makes one pass.
        do {
            // Held at 0 or above, because pass() takes a negative wait as one without end.
            pass(std::max(realSecondsUntil(end), 0.0));
        } while (realSecondsUntil(end) > 0);
        return;
    }
    auto realEnd = realDeadline(realTimeLimit());
    double end = clock->uptime() + seconds;
    // Each round settles, then jumps to the next deadline. From uptime 100 with 5 seconds and
    // deadlines at 102 and 107: time moves by 2, the first fires, its work settles, and as 107 is
    // past 105 time moves by 3 and the run ends.
    for (;;) {
        settle(realSecondsUntil(realEnd));
        auto next = dispatch::Scheduler::shared().nextDeadline();
        // Once the real limit is used up the round goes on even with work left, so work without
        // end cannot hold virtual time still.
        if (!isSettled() && realSecondsUntil(realEnd) > 0) continue;  // a firing just handed on work
        double now = clock->uptime();
        // A deadline equal to end still fires; only a later one ends the run.
        if (!next || *next > end) {
            if (now < end) clock->advance(end - now);
            settle(realSecondsUntil(realEnd));
            return;
        }
        // An overdue deadline fires without moving the clock.
        if (*next > now) clock->advance(*next - now);
        dispatch::Scheduler::shared().fireDue();
    }
}

bool RunLoop::runUntil(const std::function<bool()>& predicate, double timeout) {
    enterRun();
    timeout = boundedSeconds(timeout);
    // A predicate that already holds returns before any pass, so no queued work runs.
    if (predicate()) return true;
    auto clock = std::dynamic_pointer_cast<VirtualClock>(Clock::current());
    // With a virtual clock the timeout counts in uptime, and the real limit catches work that
    // never settles; otherwise the timeout is itself the real deadline.
    auto realEnd = realDeadline(clock ? realTimeLimit() : timeout);
    double virtualEnd = clock ? clock->uptime() + timeout : 0;
    for (;;) {
        pass(0);
        if (predicate()) return true;
        double realLeft = realSecondsUntil(realEnd);
        if (realLeft <= 0) return false;
        if (clock && isSettled()) {
            // The work that makes the predicate true may have ended between the check above
            // and now: time must not move past a predicate that already holds.
            if (predicate()) return true;
            double now = clock->uptime();
            // Reached only with the work settled and the predicate just checked, so what fired
            // exactly at virtualEnd has had its pass before the answer is false.
            if (now >= virtualEnd) return false;
            auto next = dispatch::Scheduler::shared().nextDeadline();
            if (!isSettled()) continue;  // a firing just handed on work
            // Time never jumps past the timeout: from 10 with a timeout of 5, a deadline at 12
            // gives 12, one at 20 gives 15.
            double target = next ? std::min(*next, virtualEnd) : virtualEnd;
            if (target > now) clock->advance(target - now);
            dispatch::Scheduler::shared().fireDue();
            continue;
        }
        // Waits in short slices, since another thread may make the predicate true without waking
        // the loop.
        pass(std::min(realLeft, kWaitSlice));
    }
}

// Makes one pass even with no time left, and gives up silently at the limit: a caller that needs
// to know asks isSettled() afterwards.
void RunLoop::settle(double realSeconds) {
    auto end = realDeadline(realSeconds);
    for (;;) {
        pass(0);
        if (isSettled()) return;
        double realLeft = realSecondsUntil(end);
        if (realLeft <= 0) return;
        pass(std::min(realLeft, kWaitSlice));
    }
}

bool RunLoop::isSettled() {
    // Quiescence first: work that ends hands its results to the main queue before it stops counting.
    return dispatch::isQuiescent() && !hasReadyWork();
}

bool RunLoop::hasReadyWork() {
    if (dispatch::mainQueueHasWork()) return true;
    dispatch::MutexLock lock(mutex_);
    return !due_.empty();
}

void RunLoop::pass(double maxWait) {
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
    std::vector<SourceId> sourceIds;
    {
        // Copied under the lock, because poll() must wait without it. The wake descriptor takes
        // fds[0], so fds[i] belongs to sourceIds[i - 1].
        dispatch::MutexLock lock(mutex_);
        for (auto& [id, source] : sources_) {
            fds.push_back({source.fd, source.events, 0});
            sourceIds.push_back(id);
        }
    }
    if (maxWait != 0 && hasReadyWork()) maxWait = 0;
    // Rounded up to whole milliseconds: 0.0004 seconds become 1, where 0 would turn the last
    // stretch of a wait into a busy loop. The cap of an hour keeps the product within int.
    int timeout = maxWait < 0 ? -1 : int(std::ceil(std::min(maxWait, 3600.0) * 1000));
    if (poll(fds.data(), fds.size(), timeout) < 0) {
        for (auto& fd : fds) fd.revents = 0;  // interrupted: nothing is known to be ready
    }
    // One read sets the counter to 0, however many wake-ups it added up. It comes before the work
    // is drained, so a wake-up during the draining stays for the next poll.
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        ssize_t consumed = read(wakeFd_, &count, sizeof count);
        (void)consumed;
    }

    dispatch::drainMainQueue();
    fireDueCallouts();
    for (size_t index = 1; index < fds.size(); ++index) {
        if (!fds[index].revents) continue;
        std::shared_ptr<std::function<void(short)>> callback;
        {
            dispatch::MutexLock lock(mutex_);
            auto found = sources_.find(sourceIds[index - 1]);
            if (found == sources_.end()) continue;  // removed by an earlier callback
            // The shared pointer keeps the callback alive while it runs, even if it removes its
            // own descriptor.
            callback = found->second.callback;
        }
        (*callback)(fds[index].revents);
    }

    std::vector<std::shared_ptr<std::function<void(bool)>>> observers;
    {
        dispatch::MutexLock lock(mutex_);
        // Copied, so an observer may add or remove observers; one removed by an earlier observer
        // is still called in this pass.
        for (auto& [token, observer] : passObservers_) observers.push_back(observer);
    }
    // Taken once, so work added by one observer does not change what the next is told.
    bool idle = !hasReadyWork();
    for (auto& observer : observers) (*observer)(idle);
}

// ---- Timers and delayed performs ----

void RunLoop::addTimer(const std::shared_ptr<Timer>& timer) {
    if (!timer) return;
    uint64_t id;
    {
        // The loop's lock and the timer's are taken in turn, not nested, so their order cannot
        // deadlock here.
        dispatch::MutexLock lock(mutex_);
        id = nextId_++;
    }
    {
        dispatch::MutexLock lock(timer->mutex_);
        // A timer that is invalid or already added is left alone; the id drawn for it goes unused.
        if (!timer->valid_ || timer->runLoop_) return;
        timer->runLoop_ = this;
        timer->calloutId_ = id;
    }
    {
        dispatch::MutexLock lock(mutex_);
        callouts_[id].timer = timer;
    }
    scheduleCallout(id, timer->interval_, timer->repeats_ ? timer->interval_ : 0);
    // An invalidate() that came before the callout existed could not remove it.
    if (!timer->isValid()) removeTimer(id);
}

void RunLoop::scheduleCallout(uint64_t id, double delay, double interval) {
    uint64_t entry = dispatch::Scheduler::shared().schedule(delay, interval, [this, id] { markDue(id); });
    bool kept;
    {
        dispatch::MutexLock lock(mutex_);
        // The callout may have been removed while schedule() ran without the lock. Nothing else
        // knows the new entry then, so it is cancelled here.
        auto found = callouts_.find(id);
        kept = found != callouts_.end();
        if (kept) found->second.entry = entry;
    }
    if (!kept) dispatch::Scheduler::shared().cancel(entry);
}

void RunLoop::removeTimer(uint64_t id) {
    std::shared_ptr<Timer> timer;  // released outside the lock
    uint64_t entry;
    {
        dispatch::MutexLock lock(mutex_);
        auto found = callouts_.find(id);
        if (found == callouts_.end()) return;
        timer = std::move(found->second.timer);
        entry = found->second.entry;
        callouts_.erase(found);
    }
    // With no entry stored yet there is nothing to cancel: scheduleCallout() finds the callout
    // gone and cancels its own.
    if (entry) dispatch::Scheduler::shared().cancel(entry);
}

void RunLoop::performSelector(const void* target, std::string selector, double delay, std::function<void()> block) {
    uint64_t id;
    {
        dispatch::MutexLock lock(mutex_);
        id = nextId_++;
        // The index by target and selector lets a cancel find its requests. It is filled before
        // selector is moved from below.
        performs_[PerformKey(target, selector)].insert(id);
        auto& callout = callouts_[id];
        callout.target = target;
        callout.selector = std::move(selector);
        callout.block = std::move(block);
    }
    scheduleCallout(id, delay, 0);
}

void RunLoop::cancelPreviousPerformRequestsWithTarget(const void* target, std::string_view selector) {
    std::vector<Callout> cancelled;  // their blocks are released outside the lock
    {
        dispatch::MutexLock lock(mutex_);
        auto found = performs_.find(PerformKey(target, std::string(selector)));
        if (found == performs_.end()) return;
        takePerforms(found->second, cancelled);
        performs_.erase(found);
    }
    cancelEntries(cancelled);
}

void RunLoop::cancelPreviousPerformRequestsWithTarget(const void* target) {
    std::vector<Callout> cancelled;
    {
        dispatch::MutexLock lock(mutex_);
        auto first = performs_.lower_bound(PerformKey(target, std::string()));
        auto last = first;
        // Keys sort by target first, so a target's requests lie side by side and the walk ends at
        // the next target's key.
        for (; last != performs_.end() && last->first.first == target; ++last) takePerforms(last->second, cancelled);
        performs_.erase(first, last);
    }
    cancelEntries(cancelled);
}

// Needs mutex_ held. Callouts are moved out, not destroyed, because releasing a block may run
// destructors that call the loop and want the lock; the caller erases the keys from performs_.
void RunLoop::takePerforms(const std::set<uint64_t>& ids, std::vector<Callout>& taken) {
    for (uint64_t id : ids) {
        auto found = callouts_.find(id);
        if (found == callouts_.end()) continue;
        taken.push_back(std::move(found->second));
        callouts_.erase(found);
    }
}

// Needs mutex_ held. A key goes with its last id, so performs_ does not grow with selectors long
// since fired.
void RunLoop::forgetPerform(const Callout& callout, uint64_t id) {
    auto found = performs_.find(PerformKey(callout.target, callout.selector));
    if (found == performs_.end()) return;
    found->second.erase(id);
    if (found->second.empty()) performs_.erase(found);
}

void RunLoop::cancelEntries(const std::vector<Callout>& cancelled) {
    for (const auto& callout : cancelled) {
        if (callout.entry) dispatch::Scheduler::shared().cancel(callout.entry);
    }
}

void RunLoop::markDue(uint64_t id) {
    {
        dispatch::MutexLock lock(mutex_);
        auto found = callouts_.find(id);
        // An id already waiting is not queued twice: a repeating timer that comes due three times
        // between two passes fires once.
        if (found == callouts_.end() || found->second.due) return;
        found->second.due = true;
        due_.push_back(id);
    }
    wakeUp();
}

void RunLoop::fireDueCallouts() {
    std::deque<uint64_t> ids;
    {
        dispatch::MutexLock lock(mutex_);
        // Ids marked due while these fire wait for the next pass, so a timer that keeps coming due
        // cannot hold this one.
        ids.swap(due_);
    }
    for (uint64_t id : ids) {
        std::shared_ptr<Timer> timer;
        std::function<void()> block;
        {
            dispatch::MutexLock lock(mutex_);
            auto found = callouts_.find(id);
            if (found == callouts_.end()) continue;  // invalidated or cancelled meanwhile
            // Cleared before the firing, so a repeat that comes due during fire() is queued again.
            found->second.due = false;
            if (found->second.timer) {
                timer = found->second.timer;
            } else {
                // A perform leaves both tables before its block runs, so the block may request the
                // same selector again without its new request being dropped with the old one.
                block = std::move(found->second.block);
                forgetPerform(found->second, id);
                callouts_.erase(found);
            }
        }
        if (timer) {
            timer->fire();
        } else if (block) {
            block();
        }
    }
}

// ---- File descriptors and observers ----

RunLoop::SourceId RunLoop::addFileDescriptor(int fd, short events, std::function<void(short revents)> callback) {
    SourceId id;
    {
        dispatch::MutexLock lock(mutex_);
        id = nextId_++;
        sources_[id] = Source{fd, events, std::make_shared<std::function<void(short)>>(std::move(callback))};
    }
    wakeUp();  // a waiting pass starts watching it
    return id;
}

void RunLoop::removeFileDescriptor(SourceId id) {
    dispatch::MutexLock lock(mutex_);
    // No wake-up is needed: a pass already in poll() finds the id gone afterwards and skips the
    // callback.
    sources_.erase(id);
}

uint64_t RunLoop::addPassObserver(std::function<void(bool idle)> observer) {
    dispatch::MutexLock lock(mutex_);
    uint64_t token = nextId_++;
    passObservers_[token] = std::make_shared<std::function<void(bool)>>(std::move(observer));
    return token;
}

void RunLoop::removePassObserver(uint64_t token) {
    dispatch::MutexLock lock(mutex_);
    passObservers_.erase(token);
}

// ---- Tests ----

void RunLoop::resetForTesting() { main().reset(); }

void RunLoop::reset() {
    enterRun();
    // Pending work gets its chance to finish before what is left is dropped.
    settle(realTimeLimit());
    dispatch::resetForTesting();
    std::map<uint64_t, Callout> callouts;
    std::map<SourceId, Source> sources;
    {
        dispatch::MutexLock lock(mutex_);
        // Swapped out, so that timers are invalidated and blocks released without the lock. Pass
        // observers stay installed.
        callouts.swap(callouts_);
        sources.swap(sources_);
        performs_.clear();
        due_.clear();
    }
    for (auto& [id, callout] : callouts) {
        if (callout.entry) dispatch::Scheduler::shared().cancel(callout.entry);
        if (callout.timer) callout.timer->invalidate();
    }
    // A stop() left over would end the next run() before its first pass.
    stopRequested_ = false;
}

}  // namespace foundation
