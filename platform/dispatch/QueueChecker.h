#pragma once
// dispatch::QueueChecker: state confined to one serial queue, checked by the compiler as state
// under a lock is (Mutex.h).
//
// A class whose members are touched only on one queue (its worker queue, or the main queue)
// holds a QueueChecker bound to that queue and marks those members GUARDED_BY(the checker).
// Clang's analysis then refuses any touch of them in a function that has not asserted the queue:
// - an entry (a method whose header says it runs on the queue, a block queued on it) calls
//   assertCurrent() before it touches them; a queued block is a function of its own and asserts
//   too;
// - a helper called only from such code says REQUIRES(the checker) and asserts nothing.
//
// - QueueChecker(queue): bound for good to `queue`, a serial queue (the main queue is one),
//   which it keeps alive. Null or concurrent is a programming error (ProgrammingCheck.h): a
//   concurrent queue runs its blocks side by side, so it confines nothing.
// - assertCurrent(): a programming check that the calling code runs on the queue, as
//   Queue::assertCurrent is: in debug and sanitizer builds a call anywhere else prints the
//   queue's label and aborts the process; in other builds it checks nothing. Either way the
//   analysis treats the rest of the calling function as running on the queue.
// - isCurrent(): Queue::isCurrent of the queue (one of its blocks, a block of a queue that
//   targets it, a sync block such code waits for; for the main queue, the main thread); it
//   tells the analysis nothing.
// Any thread may call these at any time: the checker never changes after its construction.
//
// What the analysis (clang 14) does not see: constructors and destructors are not checked, so
// they touch the members freely (no other thread reaches the object yet, or any more); it
// trusts assertCurrent, which a release build does not evaluate; and a member read through a
// reference handed out (a getter answering const&) is checked only where the reference is taken.

#include <memory>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

namespace dispatch {

class CAPABILITY("queue") QueueChecker {
public:
    explicit QueueChecker(std::shared_ptr<Queue> queue);
    QueueChecker(const QueueChecker&) = delete;
    QueueChecker& operator=(const QueueChecker&) = delete;

    void assertCurrent() const ASSERT_CAPABILITY(this);
    bool isCurrent() const;
    const std::shared_ptr<Queue>& queue() const { return queue_; }

private:
    const std::shared_ptr<Queue> queue_;
};

}  // namespace dispatch
