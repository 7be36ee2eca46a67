#pragma once
// foundation::Operation: a unit of work that an OperationQueue runs (or start() runs on
// the calling thread).
//
// start() runs main(), unless the operation was cancelled before it started, in which
// case it just finishes. A synchronous operation has finished when main() returns; an
// asynchronous one (isAsynchronous() answers true) has finished when it calls finish(),
// from any thread, possibly long after main() returned. cancel() only sets isCancelled():
// the operation decides what to do with it (an override of cancel() calls the base's;
// the queue's cancelAllOperations() reaches it). Starting an operation twice raises
// NSInvalidArgumentException. Safe for concurrent use.
//
// BlockOperation runs a block as main().

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class OperationQueue;

class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    void start();
    virtual void cancel();
    bool isCancelled() const;
    bool isExecutingForTesting() const;
    bool isFinishedForTesting() const;
    virtual bool isAsynchronous() const { return false; }

    std::string name() const;
    void setName(std::string name);

protected:
    virtual void main() {}
    // Says that the operation has finished; later calls do nothing.
    void finish();

private:
    friend class OperationQueue;
    enum class State { Ready, Executing, Finished };

    mutable dispatch::Mutex mutex_;
    State state_ GUARDED_BY(mutex_) = State::Ready;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    bool enqueued_ GUARDED_BY(mutex_) = false;
    std::function<void()> onFinished_ GUARDED_BY(mutex_);  // set by the queue that holds it
    std::string name_ GUARDED_BY(mutex_);
};

class BlockOperation : public Operation {
public:
    static std::shared_ptr<BlockOperation> blockOperationWithBlock(std::function<void()> block);
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}

protected:
    void main() override;

private:
    std::function<void()> block_;
};

}  // namespace foundation
