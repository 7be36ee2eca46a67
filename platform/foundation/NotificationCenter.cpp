/*
 * Observers live in one list in the order they were added, guarded by the mutex. post() copies the
 * matching entries under the lock and calls their blocks after releasing it, so a block may add,
 * remove or post itself. The shared pointers in that copy keep an observer and its block alive
 * even if it is removed meanwhile.
 */
#include "platform/foundation/NotificationCenter.h"

#include <utility>

namespace foundation {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives for the process
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, Value sender, Block block) {
    dispatch::MutexLock lock(mutex_);
    auto observer = std::make_shared<Observer>();
    observer->token = nextToken_++;
    observer->name = std::move(name);
    observer->sender = std::move(sender);
    observer->block = std::move(block);
    observers_.push_back(observer);
    return observer->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
    // Declared before the lock, so it is destroyed after the unlock; destroying what the block
    // captured may run code that calls back into this centre.
    std::shared_ptr<Observer> removed;  // its block is released outside the lock
    dispatch::MutexLock lock(mutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if ((*it)->token != token) continue;
        removed = std::move(*it);
        // A post that already copied this observer checks the flag before calling it. It is atomic
        // because that check happens without the lock.
        removed->removed = true;
        observers_.erase(it);
        return;
    }
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        dispatch::MutexLock lock(mutex_);
        for (auto& observer : observers_) {
            if (!observer->name.empty() && observer->name != notification.name) continue;
            if (!observer->sender.isNull() && !(observer->sender == notification.object)) continue;
            matching.push_back(observer);
        }
    }
    for (auto& observer : matching) {
        if (!observer->removed && observer->block) observer->block(notification);
    }
}

void NotificationCenter::post(std::string name, Value object, Dictionary userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

}  // namespace foundation
