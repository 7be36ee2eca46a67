#pragma once
// foundation::OperationQueue: runs operations, at most maxConcurrentOperationCount at
// a time (-1, the default: no limit), in the order added. An operation counts as
// running from its start until it has finished, so with a maximum of one the next
// operation starts only after the previous one said it finished (which an asynchronous
// operation may do long after its main() returned). Operations run on the underlying
// dispatch queue when one is set (the main queue for mainQueue()), else on the default
// global queue.
//
// A suspended queue starts no operation (running ones go on). cancelAllOperations()
// cancels every operation it holds; cancelled operations still start, and finish at
// once unless already running. operationCount() counts the operations not yet finished.
// Adding an operation that is in a queue already, running or finished raises
// NSInvalidArgumentException. Safe for concurrent use; operations already added still
// run when the queue object is released.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Operation.h"

namespace foundation {

class OperationQueue {
public:
    static std::shared_ptr<OperationQueue> mainQueue();

    OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    std::string name() const;
    void setName(std::string name);
    void setMaxConcurrentOperationCount(long count);
    void setUnderlyingQueue(std::shared_ptr<dispatch::Queue> queue);

    void addOperation(const std::shared_ptr<Operation>& operation);
    void addOperationWithBlock(std::function<void()> block);
    void cancelAllOperations();
    void setSuspended(bool suspended);
    bool isSuspended() const;
    size_t operationCount() const;
    // Blocks until every operation added so far has finished.
    void waitUntilAllOperationsAreFinished();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace foundation
