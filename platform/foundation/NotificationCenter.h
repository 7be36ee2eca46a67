#pragma once
// foundation::NotificationCenter: in-process notifications.
//
// addObserver(name, sender, block) calls `block` for every notification posted with that
// name (any name when empty) and that sender (any sender when null): a sender matches
// when it is equal as a Value (an object reference by identity, data by bytes...).
// post() delivers synchronously on the posting thread, to the observers registered when
// the post began, in the order they were added; an observer removed during a post (by
// itself, another observer or another thread) is not called from then on; one added
// during a post is called from the next post. Observers may post (posts nest).
// Safe for concurrent use.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

namespace foundation {

struct Notification {
    Notification() = default;
    Notification(std::string name, Value object = {}, Dictionary userInfo = {})
        : name(std::move(name)), object(std::move(object)), userInfo(std::move(userInfo)) {}

    std::string name;
    Value object;
    Dictionary userInfo;
};

class NotificationCenter {
public:
    using Block = std::function<void(const Notification& notification)>;
    using ObserverToken = uint64_t;

    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    ObserverToken addObserver(std::string name, Value sender, Block block);
    void removeObserver(ObserverToken token);

    void post(const Notification& notification);
    void post(std::string name, Value object = {}, Dictionary userInfo = {});

private:
    struct Observer {
        ObserverToken token;
        std::string name;
        Value sender;
        Block block;
        std::atomic<bool> removed{false};
    };

    dispatch::Mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_ GUARDED_BY(mutex_);
    ObserverToken nextToken_ GUARDED_BY(mutex_) = 1;
};

}  // namespace foundation
