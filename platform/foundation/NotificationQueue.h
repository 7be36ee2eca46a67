#pragma once
// foundation::NotificationQueue: notifications posted later, on the thread that queued
// them. Each thread has its default queue (defaultQueue()), posting to the default
// centre.
//
// enqueue(notification, style, coalesce):
// - Now: posts at once.
// - ASAP: posts when the thread's run loop finishes its current pass (on the main
//   thread: the main run loop's pass, the current one or, outside a pass, the next);
//   on a queue's thread, when the running block ends; on a thread with neither, at once.
// - WhenIdle: as ASAP, but on the main thread only at the end of a pass after which the
//   loop has nothing ready (it would wait).
// Queued notifications post in the order queued. Coalescing only when asked: with
// OnName and/or OnSender, the queued notifications with the same name and/or the same
// sender are dropped first, so the new one replaces them.

#include <cstdint>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

namespace foundation {

enum class PostingStyle { WhenIdle, ASAP, Now };

enum class NotificationCoalescing : unsigned { None = 0, OnName = 1, OnSender = 2 };
constexpr NotificationCoalescing operator|(NotificationCoalescing a, NotificationCoalescing b) {
    return NotificationCoalescing(unsigned(a) | unsigned(b));
}

class NotificationQueue {
public:
    static NotificationQueue& defaultQueue();

    explicit NotificationQueue(NotificationCenter& center = NotificationCenter::defaultCenter());
    ~NotificationQueue();
    NotificationQueue(const NotificationQueue&) = delete;
    NotificationQueue& operator=(const NotificationQueue&) = delete;

    void enqueue(Notification notification, PostingStyle style,
                 NotificationCoalescing coalesce = NotificationCoalescing::None);
    void dequeueNotificationsMatching(const Notification& notification, NotificationCoalescing coalesce);

    // Test-only: drops what the calling thread's default queue holds.
    static void resetForTesting();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace foundation
