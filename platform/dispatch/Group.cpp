/*
 * Counts tasks under one mutex and acts on the drop to zero outside it. The leave() that takes the
 * count to zero moves the stored notifications and the blocked waiters into locals, unlocks,
 * releases the waiters and then queues the notifications. wait() and notifyForTesting() test the
 * count under that same mutex, so neither can register just after the last leave() has collected.
 */
#include "platform/dispatch/Group.h"

#include <cstdio>
#include <cstdlib>

namespace dispatch {

std::shared_ptr<Group> Group::create() { return std::make_shared<Group>(Passkey()); }

void Group::enter() {
    MutexLock lock(mutex_);
    ++count_;
}

void Group::leave() {
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifications;
    std::vector<std::shared_ptr<detail::Waiter>> waiters;
    {
        MutexLock lock(mutex_);
        if (count_ == 0) {
            std::fputs("dispatch: Group::leave() without a matching enter()\n", stderr);
            std::abort();
        }
        if (--count_ > 0) return;
        notifications = std::move(notifications_);
        notifications_.clear();
        waiters = waiting_.takeAll();
    }
    // Released after the unlock: a released waiter may end the group's life at once.
    for (auto& waiter : waiters) waiter->release();
    for (auto& [queue, block] : notifications) queue->async(std::move(block));
}

void Group::async(const std::shared_ptr<Queue>& queue, Block block) {
    enter();
    // The captured pointer keeps the group alive until leave() has run, even if the caller drops
    // its own.
    queue->async([group = shared_from_this(), block = std::move(block)] {
        if (block) block();
        group->leave();
    });
}

void Group::notifyForTesting(std::shared_ptr<Queue> queue, Block block) {
    {
        MutexLock lock(mutex_);
        if (count_ > 0) {
            notifications_.emplace_back(std::move(queue), std::move(block));
            return;
        }
    }
    queue->async(std::move(block));
}

bool Group::wait(std::optional<double> timeout) {
    std::shared_ptr<detail::Waiter> place;
    {
        MutexLock lock(mutex_);
        if (count_ == 0) return true;
        place = waiting_.join(timeout);
    }
    // Blocks with mutex_ let go, since leave() needs it to collect this waiter.
    return waiting_.wait(place, timeout);
}

}  // namespace dispatch
