/*
 * Keeps operations in two lists guarded by one mutex: waiting, in order of arrival, and running.
 * Adding an operation, lifting a suspension, changing the limit or finishing an operation all lead
 * to startReady(), which moves as many as the limit allows from waiting to running and hands them
 * to a dispatch queue. The callback installed by addOperation() brings control back to finished(),
 * which frees the slot for the next one. A dispatch group counts the unfinished operations for the
 * blocking wait.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Exception.h"

namespace foundation {

struct OperationQueue::State : std::enable_shared_from_this<State> {
    mutable dispatch::Mutex mutex;
    std::string name GUARDED_BY(mutex);
    long maxConcurrent GUARDED_BY(mutex) = -1;
    bool suspended GUARDED_BY(mutex) = false;
    std::shared_ptr<dispatch::Queue> underlying GUARDED_BY(mutex);
    std::deque<std::shared_ptr<Operation>> waiting GUARDED_BY(mutex);
    std::vector<std::shared_ptr<Operation>> running GUARDED_BY(mutex);
    std::shared_ptr<dispatch::Group> unfinished = dispatch::Group::create();

    void startReady() {
        std::vector<std::shared_ptr<Operation>> starting;
        std::shared_ptr<dispatch::Queue> queue;
        {
            dispatch::MutexLock lock(mutex);
            // running grows inside the loop, so the limit holds within one pass: with a limit of
            // 2, one running and three waiting, one operation is taken and the loop stops. The
            // slot is claimed here, before the operation really starts, so two threads cannot both
            // take it.
            while (!suspended && !waiting.empty() && (maxConcurrent < 0 || long(running.size()) < maxConcurrent)) {
                starting.push_back(waiting.front());
                running.push_back(std::move(waiting.front()));
                waiting.pop_front();
            }
            queue = underlying ? underlying : dispatch::globalQueue();
        }
        for (auto& operation : starting) queue->async([operation] { operation->start(); });
    }

    void finished(Operation* operation) {
        std::shared_ptr<Operation> released;  // may be the last reference: dropped outside the lock
        {
            dispatch::MutexLock lock(mutex);
            auto found = std::find_if(running.begin(), running.end(),
                                      [operation](const auto& candidate) { return candidate.get() == operation; });
            if (found != running.end()) {
                released = std::move(*found);
                running.erase(found);
            }
        }
        startReady();
        unfinished->leave();
    }
};

std::shared_ptr<OperationQueue> OperationQueue::mainQueue() {
    static auto* queue = new std::shared_ptr<OperationQueue>([] {
        auto main = std::make_shared<OperationQueue>();
        main->setName("NSOperationQueue Main Queue");
        main->setMaxConcurrentOperationCount(1);
        main->setUnderlyingQueue(dispatch::Queue::main());
        return main;
    }());
    return *queue;
}

OperationQueue::OperationQueue() : state_(std::make_shared<State>()) {}

std::string OperationQueue::name() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->name;
}

void OperationQueue::setName(std::string name) {
    dispatch::MutexLock lock(state_->mutex);
    state_->name = std::move(name);
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
    {
        dispatch::MutexLock lock(state_->mutex);
        // -5 is stored as -1, no limit; 0 is kept and holds back every start, because
        // running.size() < 0 is never true.
        state_->maxConcurrent = count < 0 ? -1 : count;
    }
    state_->startReady();
}

void OperationQueue::setUnderlyingQueue(std::shared_ptr<dispatch::Queue> queue) {
    dispatch::MutexLock lock(state_->mutex);
    state_->underlying = std::move(queue);
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    if (!operation) return;
    {
        dispatch::MutexLock lock(operation->mutex_);
        if (operation->enqueued_) {
            throw Exception(NSInvalidArgumentException, "operation is already enqueued on a queue");
        }
        if (operation->state_ != Operation::State::Ready) {
            throw Exception(NSInvalidArgumentException, "operation is executing or finished and cannot be enqueued");
        }
        operation->enqueued_ = true;
        // The callback owns the state, so the lists outlive a released queue object while
        // operations remain. The operation is captured as a raw pointer because a shared one,
        // stored in the operation itself, would keep it alive in a cycle.
        operation->onFinished_ = [state = state_, raw = operation.get()] { state->finished(raw); };
    }
    // Entered before the operation can be seen in waiting: another thread's startReady() could
    // otherwise run it and leave the group before it was entered.
    state_->unfinished->enter();
    {
        dispatch::MutexLock lock(state_->mutex);
        state_->waiting.push_back(operation);
    }
    state_->startReady();
}

void OperationQueue::addOperationWithBlock(std::function<void()> block) {
    addOperation(BlockOperation::blockOperationWithBlock(std::move(block)));
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> operations;
    {
        dispatch::MutexLock lock(state_->mutex);
        // Waiting operations first: cancelling a running one finishes it, which may start
        // the next waiting one at once, before its own cancellation would reach it.
        operations.assign(state_->waiting.begin(), state_->waiting.end());
        operations.insert(operations.end(), state_->running.begin(), state_->running.end());
    }
    // Cancelled outside the lock, on copies that keep the operations alive: cancel() may finish an
    // operation, and finished() takes the same mutex.
    for (auto& operation : operations) operation->cancel();
}

void OperationQueue::setSuspended(bool suspended) {
    {
        dispatch::MutexLock lock(state_->mutex);
        state_->suspended = suspended;
    }
    state_->startReady();
}

bool OperationQueue::isSuspended() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->suspended;
}

size_t OperationQueue::operationCount() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->waiting.size() + state_->running.size();
}

void OperationQueue::waitUntilAllOperationsAreFinished() { state_->unfinished->wait(); }

}  // namespace foundation
