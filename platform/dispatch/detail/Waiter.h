#pragma once
// One thread blocked until another releases it or a time-out passes on the installed
// clock (the time-out is a scheduler entry, so virtual time reaches it like any other
// deadline). While blocked, the thread's block stops counting as pending work; the
// releaser (or the time-out) makes it count again at the moment of release.
// Semaphore and Group keep their waiting threads as Waiters, in a WaitLine (below).

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace dispatch::detail {

class Waiter : public std::enable_shared_from_this<Waiter> {
public:
    // Blocks the calling thread; answers true when released, false on time-out.
    // `timeout`: seconds, nullopt for none.
    bool block(std::optional<double> timeout);
    // Answers false when the waiter had already timed out (or been released). The caller
    // holds a reference to the waiter for the call.
    bool release();

private:
    enum class State { Waiting, Released, TimedOut };
    bool finish(State state);

    Mutex mutex_;
    Condition finished_;
    State state_ GUARDED_BY(mutex_) = State::Waiting;
    bool lent_ GUARDED_BY(mutex_) = false;
};

// The threads blocked in a Semaphore's or a Group's wait, longest waiting first. The owner decides
// under its own lock whether a caller must wait and, if so, has it join the line before letting
// the lock go, so that a release made under that lock afterwards finds it there; the caller then
// waits outside the owner's lock. Safe from any thread (the line has a lock of its own, taken
// after the owner's).
class WaitLine {
public:
    // For a caller that must wait: its place at the end of the line, or null when it is not to
    // wait at all (a time-out of zero or less). Called with the owner's lock held.
    std::shared_ptr<Waiter> join(std::optional<double> timeout);
    // Blocks on the place join() gave until a releaser takes it off the line and releases it
    // (true), or the time-out passes (false, the place left the line); a null place answers false
    // at once. Called without the owner's lock.
    bool wait(const std::shared_ptr<Waiter>& place, std::optional<double> timeout);
    // Take the longest waiting place, or every place, off the line (null or empty when none);
    // called with the owner's lock held. The owner releases them after letting its lock go: a
    // released thread may end the owner's life at once. A place whose time-out passed meanwhile
    // answers false to its release.
    std::shared_ptr<Waiter> takeFirst();
    std::vector<std::shared_ptr<Waiter>> takeAll();

private:
    Mutex mutex_;
    std::deque<std::shared_ptr<Waiter>> places_ GUARDED_BY(mutex_);
};

}  // namespace dispatch::detail
