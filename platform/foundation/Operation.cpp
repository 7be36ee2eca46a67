/*
 * An operation moves from Ready to Executing to Finished and never back, with each change made
 * under the mutex. start() runs main() and, unless the operation is asynchronous, calls finish();
 * an asynchronous one has to call finish() itself. main() and the completion callback run without
 * the lock, so they can use the locking accessors.
 */
#include "platform/foundation/Operation.h"

#include <utility>

#include "platform/foundation/Exception.h"

namespace foundation {

void Operation::start() {
    bool cancelledBeforeStart;
    {
        dispatch::MutexLock lock(mutex_);
        if (state_ != State::Ready) {
            throw Exception(NSInvalidArgumentException, "operation is executing or finished and cannot be started");
        }
        cancelledBeforeStart = cancelled_;
        state_ = State::Executing;
    }
    if (!cancelledBeforeStart) main();
    // A cancelled operation skips main() but still finishes, so its completion callback runs.
    if (cancelledBeforeStart || !isAsynchronous()) finish();
}

void Operation::finish() {
    std::function<void()> onFinished;
    {
        dispatch::MutexLock lock(mutex_);
        // A second call, or one before start(), does nothing, so the callback runs at most once.
        if (state_ != State::Executing) return;
        state_ = State::Finished;
        onFinished = std::move(onFinished_);
        // A moved-from std::function has an unspecified value, so it is emptied explicitly.
        onFinished_ = nullptr;
    }
    if (onFinished) onFinished();
}

void Operation::cancel() {
    dispatch::MutexLock lock(mutex_);
    // This only sets the flag: work already running goes on unless it checks isCancelled().
    cancelled_ = true;
}

bool Operation::isCancelled() const {
    dispatch::MutexLock lock(mutex_);
    return cancelled_;
}

bool Operation::isExecutingForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return state_ == State::Executing;
}

bool Operation::isFinishedForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return state_ == State::Finished;
}

std::string Operation::name() const {
    dispatch::MutexLock lock(mutex_);
    return name_;
}

void Operation::setName(std::string name) {
    dispatch::MutexLock lock(mutex_);
    name_ = std::move(name);
}

std::shared_ptr<BlockOperation> BlockOperation::blockOperationWithBlock(std::function<void()> block) {
    return std::make_shared<BlockOperation>(std::move(block));
}

void BlockOperation::main() {
    // Calling an empty std::function would throw, so an operation without a block simply does
    // nothing.
    if (block_) block_();
}

}  // namespace foundation
