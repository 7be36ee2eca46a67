#include "platform/dispatch/detail/Waiter.h"

#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Scheduler.h"

namespace dispatch::detail {

bool Waiter::block(std::optional<double> timeout) {
    // The time-out is armed before the block stops counting: whoever sees the process
    // quiescent and moves time on must find this deadline already there.
    Scheduler::EntryId expiry = 0;
    if (timeout) {
        expiry = Scheduler::shared().schedule(
            *timeout, 0, [waiter = shared_from_this()] { waiter->finish(State::TimedOut); }, true);
    }
    MutexLock lock(mutex_);
    if (state_ == State::Waiting) lent_ = lendCurrentBlock();
    finished_.wait(lock, [this]() REQUIRES(mutex_) { return state_ != State::Waiting; });
    bool released = state_ == State::Released;
    if (lent_) endLoan();
    lock.unlock();
    if (expiry) Scheduler::shared().cancel(expiry);
    return released;
}

bool Waiter::release() { return finish(State::Released); }

bool Waiter::finish(State state) {
    {
        MutexLock lock(mutex_);
        if (state_ != State::Waiting) return false;
        state_ = state;
        if (lent_) beginWork();
    }
    // After the unlock, so the woken thread does not block on the mutex at once; the
    // caller's reference keeps the waiter alive.
    finished_.notify_one();
    return true;
}

std::shared_ptr<Waiter> WaitLine::join(std::optional<double> timeout) {
    if (timeout && *timeout <= 0) return nullptr;
    auto place = std::make_shared<Waiter>();
    MutexLock lock(mutex_);
    places_.push_back(place);
    return place;
}

bool WaitLine::wait(const std::shared_ptr<Waiter>& place, std::optional<double> timeout) {
    if (!place) return false;
    if (place->block(timeout)) return true;
    MutexLock lock(mutex_);
    std::erase(places_, place);
    return false;
}

std::shared_ptr<Waiter> WaitLine::takeFirst() {
    MutexLock lock(mutex_);
    if (places_.empty()) return nullptr;
    auto place = std::move(places_.front());
    places_.pop_front();
    return place;
}

std::vector<std::shared_ptr<Waiter>> WaitLine::takeAll() {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<Waiter>> places(std::make_move_iterator(places_.begin()),
                                                std::make_move_iterator(places_.end()));
    places_.clear();
    return places;
}

}  // namespace dispatch::detail
