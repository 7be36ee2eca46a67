#include "platform/dispatch/Group.h"

#include <cstdio>
#include <cstdlib>

#include "platform/dispatch/detail/Waiter.h"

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
        waiters.swap(waiters_);
    }
    // Released after the unlock: a released waiter may end the group's life at once.
    for (auto& waiter : waiters) waiter->release();
    for (auto& [queue, block] : notifications) queue->async(std::move(block));
}

void Group::async(const std::shared_ptr<Queue>& queue, Block block) {
    enter();
    queue->async([group = shared_from_this(), block = std::move(block)] {
        if (block) block();
        group->leave();
    });
}

void Group::notify(std::shared_ptr<Queue> queue, Block block) {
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
    auto waiter = std::make_shared<detail::Waiter>();
    {
        MutexLock lock(mutex_);
        if (count_ == 0) return true;
        if (timeout && *timeout <= 0) return false;
        waiters_.push_back(waiter);
    }
    if (waiter->block(timeout)) return true;
    MutexLock lock(mutex_);
    std::erase(waiters_, waiter);
    return false;
}

}  // namespace dispatch
