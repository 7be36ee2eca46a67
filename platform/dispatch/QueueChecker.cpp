/*
 * Binds the checker for good to one serial queue, testing for null before asking it anything, and
 * passes both later questions straight on to that queue.
 */
#include "platform/dispatch/QueueChecker.h"

#include "platform/dispatch/ProgrammingCheck.h"

namespace dispatch {

QueueChecker::QueueChecker(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {
    VED_PROGRAMMING_CHECK(
        queue_ && queue_->isSerial(),
        "QueueChecker: bound to " + (queue_ ? "the concurrent queue " + queue_->label() : std::string("no queue")));
}

void QueueChecker::assertCurrent() const { queue_->assertCurrent(); }

bool QueueChecker::isCurrent() const { return queue_->isCurrent(); }

}  // namespace dispatch
