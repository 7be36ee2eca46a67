/*
 * Keeps deadlines in a map ordered by time and runs an entry's action once the installed clock's
 * uptime reaches it. schedule and cancel edit the map under mutex_; the thread's loop in run
 * sleeps until the first deadline, then calls fireDue, which takes due entries out one at a time
 * and runs them with mutex_ released. A clock's observer reaches the same fireDue through
 * clockChanged, so a virtual advance fires on the advancing thread. generation_ ties these
 * together: changing it under mutex_ makes the sleeping thread work out its wait again.
 */
#include "platform/dispatch/Scheduler.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

namespace dispatch {
namespace {

// Not a number or negative: none; beyond a few million years: a few million years.
double boundedSeconds(double seconds) {
    // A NaN let through would end up in a map key, where it compares false with everything and
    // breaks the ordering.
    if (std::isnan(seconds) || seconds < 0) return 0;
    return std::min(seconds, 1e14);
}

}  // namespace

Scheduler& Scheduler::shared() {
    static Scheduler* instance = new Scheduler();  // lives for the process: its thread never stops
    return *instance;
}

Scheduler::Scheduler() : clock_(foundation::Clock::current()) {
    clockObserver_ = clock_->addObserver([this] { clockChanged(); });
    foundation::Clock::addInstallObserver([this] { followInstalledClock(); });
    std::thread([this] {
        pthread_setname_np(pthread_self(), "ved-scheduler");
        run();
    }).detach();
}

Scheduler::EntryId Scheduler::schedule(double delay, double interval, std::function<void()> action, bool internal) {
    delay = boundedSeconds(delay);
    interval = boundedSeconds(interval);
    MutexLock lock(mutex_);
    EntryId id = nextId_++;
    const double deadline = clock_->uptime() + delay;
    insertLocked(deadline, Entry{id, interval, internal, std::move(action)});
    // A later deadline than the one the thread waits for changes nothing for it.
    if (deadline < armedDeadline_) {
        ++generation_;
        changed_.notify_all();
    }
    return id;
}

void Scheduler::insertLocked(double deadline, Entry entry) {
    // The sequence breaks ties: two entries due at 5.0 get keys (5.0, 1) and (5.0, 2) and fire in
    // the order they were inserted.
    Key key{deadline, nextSequence_++};
    keys_[entry.id] = key;
    entries_.emplace(key, std::move(entry));
}

bool Scheduler::cancel(EntryId id) {
    std::function<void()> dropped;  // destroyed outside the lock: it may own anything
    MutexLock lock(mutex_);
    auto found = keys_.find(id);
    if (found == keys_.end()) return false;
    auto entry = entries_.find(found->second);
    dropped = std::move(entry->second.action);
    entries_.erase(entry);
    keys_.erase(found);
    // Not woken: at the deadline it waited for, the thread finds what is left.
    return true;
}

std::optional<double> Scheduler::nextDeadline() {
    MutexLock firing(firingMutex_);  // an entry being fired has handed its work on when this answers
    MutexLock lock(mutex_);
    if (entries_.empty()) return std::nullopt;
    return entries_.begin()->first.first;
}

void Scheduler::fireDue() {
    MutexLock firing(firingMutex_);
    for (;;) {
        std::function<void()> action;
        {
            MutexLock lock(mutex_);
            if (entries_.empty()) return;
            auto first = entries_.begin();
            double deadline = first->first.first;
            double now = clock_->uptime();
            if (deadline > now) return;
            Entry entry = std::move(first->second);
            entries_.erase(first);
            keys_.erase(entry.id);
            if (entry.interval > 0) {
                // Skips the missed periods: due at 10 with interval 3 and now 17, floor(7 / 3) + 1
                // = 3 periods, so the next deadline is 19, past now.
                double periods = std::floor((now - deadline) / entry.interval) + 1;
                action = entry.action;
                // Re-armed under the same id before the action runs, so the action can cancel its
                // own entry.
                insertLocked(deadline + periods * entry.interval, std::move(entry));
            } else {
                action = std::move(entry.action);
            }
        }
        action();
    }
}

void Scheduler::resetForTesting() {
    std::vector<std::function<void()>> dropped;
    MutexLock lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.internal) {
            ++it;
            continue;
        }
        keys_.erase(it->second.id);
        dropped.push_back(std::move(it->second.action));
        it = entries_.erase(it);
    }
    ++generation_;
    changed_.notify_all();
}

void Scheduler::run() {
    MutexLock lock(mutex_);
    for (;;) {
        const uint64_t seen = generation_;
        auto changed = [&]() REQUIRES(mutex_) { return generation_ != seen; };
        armedDeadline_ = kNoDeadline;
        if (!entries_.empty()) {
            const double deadline = entries_.begin()->first.first;
            double wait = deadline - clock_->uptime();
            if (wait <= 0) {
                armedDeadline_ = -kNoDeadline;  // firing: whatever is scheduled meanwhile wakes it
                lock.unlock();
                fireDue();
                lock.lock();
                // Starts over and reads the first entry afresh, so one scheduled during the firing
                // is seen without a wake-up.
                continue;
            }
            armedDeadline_ = deadline;
            if (!clock_->isVirtual()) {
                // Capped at an hour, after which the loop measures again: 9000 seconds take waits
                // of 3600, 3600 and 1800. An uncapped wait near the 1e14 bound would overflow 64
                // bits when counted in nanoseconds.
                changed_.wait_for(lock, std::chrono::duration<double>(std::min(wait, 3600.0)), changed);
                continue;
            }
        }
        // No entry, or virtual time that sleeping does not move: only a change of generation_ ends
        // this wait.
        changed_.wait(lock, changed);
    }
}

void Scheduler::clockChanged() {
    {
        MutexLock lock(mutex_);
        ++generation_;
        changed_.notify_all();
    }
    fireDue();
}

void Scheduler::followInstalledClock() {
    MutexLock follow(followMutex_);
    auto next = foundation::Clock::current();
    {
        MutexLock lock(mutex_);
        if (next == clock_) return;  // clock_ changes only here, under followMutex_
    }
    // Observe the new clock before moving to it, so no advance of it goes unseen.
    uint64_t nextObserver = next->addObserver([this] { clockChanged(); });
    std::shared_ptr<foundation::Clock> previous;
    {
        MutexLock lock(mutex_);
        previous = clock_;
        // Keeps the time left: with uptimes 100 before and 5 after, shift is -95 and an entry due
        // at 130 moves to 35, still 30 seconds away.
        double shift = next->uptime() - previous->uptime();
        std::map<Key, Entry> rebased;
        for (auto& [key, entry] : entries_) {
            Key moved{key.first + shift, key.second};
            keys_[entry.id] = moved;
            rebased.emplace(moved, std::move(entry));
        }
        entries_ = std::move(rebased);
        clock_ = next;
        ++generation_;
        changed_.notify_all();
    }
    previous->removeObserver(std::exchange(clockObserver_, nextObserver));
    fireDue();
}

}  // namespace dispatch
