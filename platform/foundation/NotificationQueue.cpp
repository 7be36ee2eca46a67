/*
 * Queued notifications wait in two deques, asap and idle, until flush() hands them to the centre.
 * enqueue() stores one and calls schedule(), which picks the moment by thread: a lasting pass
 * observer on the main run loop, one deferred flush at the end of a running block, or a flush at
 * once. The callbacks hold State weakly, so they do nothing once the queue is gone.
 */
#include "platform/foundation/NotificationQueue.h"

#include <deque>
#include <utility>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"

namespace foundation {

struct NotificationQueue::State : std::enable_shared_from_this<State> {
    explicit State(NotificationCenter& center) : center(center) {}

    NotificationCenter& center;
    dispatch::Mutex mutex;
    std::deque<Notification> asap GUARDED_BY(mutex);
    std::deque<Notification> idle GUARDED_BY(mutex);
    bool flushDeferred GUARDED_BY(mutex) = false;  // a block-end flush is pending
    uint64_t passObserver GUARDED_BY(mutex) = 0;   // registered on the main run loop, once

    void flush(bool includeIdle) {
        std::deque<Notification> posting;
        {
            dispatch::MutexLock lock(mutex);
            // Both deques are emptied under the lock but posted after it, so an observer may
            // enqueue again; what it adds waits for a later flush. Idle notifications go behind
            // the ASAP ones.
            posting = std::exchange(asap, {});
            if (includeIdle) {
                for (auto& notification : idle) posting.push_back(std::move(notification));
                idle.clear();
            }
            // Cleared under the same lock that takes the notifications, so one queued afterwards
            // arranges a new flush and is not stranded.
            flushDeferred = false;
        }
        for (auto& notification : posting) center.post(notification);
    }

    // Arranges for the queued notifications to be posted at the right moment of the calling thread.
    void schedule() {
        std::weak_ptr<State> weak = weak_from_this();
        if (RunLoop::main().isCurrent()) {
            {
                dispatch::MutexLock lock(mutex);
                // The observer stays registered and flushes on every pass, so later calls have
                // nothing to arrange.
                if (passObserver) return;
            }
            uint64_t token = RunLoop::main().addPassObserver([weak](bool idle) {
                if (auto state = weak.lock()) state->flush(idle);
            });
            dispatch::MutexLock lock(mutex);
            if (passObserver) {
                RunLoop::main().removePassObserver(token);  // another thread registered first
            } else {
                passObserver = token;
            }
            return;
        }
        {
            dispatch::MutexLock lock(mutex);
            // Several notifications queued in one block share a single flush at its end.
            if (flushDeferred) return;
            flushDeferred = true;
        }
        bool deferred = dispatch::deferToEndOfCurrentBlock([weak] {
            if (auto state = weak.lock()) state->flush(true);
        });
        // There is no block to wait for, so everything goes out now, idle ones included; this also
        // resets flushDeferred.
        if (!deferred) flush(true);
    }
};

NotificationQueue& NotificationQueue::defaultQueue() {
    thread_local NotificationQueue queue;
    return queue;
}

// State has to be made by make_shared, as schedule() relies on weak_from_this().
NotificationQueue::NotificationQueue(NotificationCenter& center) : state_(std::make_shared<State>(center)) {}

NotificationQueue::~NotificationQueue() {
    if (state_->passObserver) RunLoop::main().removePassObserver(state_->passObserver);
}

void NotificationQueue::enqueue(Notification notification, PostingStyle style, NotificationCoalescing coalesce) {
    // Coalescing comes before the style is looked at, so even a Now post removes its queued
    // matches.
    if (coalesce != NotificationCoalescing::None) dequeueNotificationsMatching(notification, coalesce);
    if (style == PostingStyle::Now) {
        state_->center.post(notification);
        return;
    }
    {
        dispatch::MutexLock lock(state_->mutex);
        (style == PostingStyle::ASAP ? state_->asap : state_->idle).push_back(std::move(notification));
    }
    state_->schedule();
}

void NotificationQueue::dequeueNotificationsMatching(const Notification& notification,
                                                     NotificationCoalescing coalesce) {
    bool byName = unsigned(coalesce) & unsigned(NotificationCoalescing::OnName);
    bool bySender = unsigned(coalesce) & unsigned(NotificationCoalescing::OnSender);
    if (!byName && !bySender) return;
    // A criterion that was not asked for counts as met. With OnName | OnSender (1 | 2 = 3) both
    // bits are set, so name and sender must both be equal.
    auto matches = [&](const Notification& queued) {
        return (!byName || queued.name == notification.name) && (!bySender || queued.object == notification.object);
    };
    std::deque<Notification> dropped;  // released outside the lock
    dispatch::MutexLock lock(state_->mutex);
    for (auto* queue : {&state_->asap, &state_->idle}) {
        std::deque<Notification> kept;
        // The survivors keep their relative order.
        for (auto& queued : *queue) (matches(queued) ? dropped : kept).push_back(std::move(queued));
        *queue = std::move(kept);
    }
}

void NotificationQueue::resetForTesting() {
    // Only the deques are cleared; a flush or pass observer already arranged stays in place and
    // finds what is queued by then.
    auto& state = *defaultQueue().state_;
    dispatch::MutexLock lock(state.mutex);
    state.asap.clear();
    state.idle.clear();
}

}  // namespace foundation
