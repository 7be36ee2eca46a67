#pragma once
// One thread blocked until another releases it or a time-out passes on the installed
// clock (the time-out is a scheduler entry, so virtual time reaches it like any other
// deadline). While blocked, the thread's block stops counting as pending work; the
// releaser (or the time-out) makes it count again at the moment of release.
// Semaphore and Group keep their waiting threads as Waiters.

#include <memory>
#include <optional>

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

}  // namespace dispatch::detail
