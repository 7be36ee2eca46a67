#pragma once
// DAVScheduler: owner of the measurement worker queue, the one serial queue on which the
// engine's state (database, persisted state, audiences, upload bookkeeping) is touched,
// and the only way work is put on it. Every unit of work carries a block ID ("Class:123")
// that goes into the log when the work misbehaves.
//
// - scheduleOnWorkerQueueBlockID queues the block and returns. When it runs, anything it
//   throws (a foundation::Exception, any std::exception, anything else) is caught and
//   logged (30000, the exception as context); the queue goes on with its next block. A
//   null block is not queued (30005). Its block ID is a string literal: the queued block
//   keeps the pointer alone, as a backlog of thousands of blocks may wait.
// - scheduleOnWorkerQueueBlockID with a kind (any non-null address the caller owns) queues
//   the block the same way, marked as one of that kind; runNextOnWorkerQueueOfKind, called
//   from a block on the worker queue, runs the block queued next there when it is of that
//   kind (a throw caught and logged as above) and answers true, else runs nothing and
//   answers false (dispatch::Queue::runNextIfMarked). A block can so take in the like
//   blocks queued right behind it, never one of another kind nor one queued after that.
// - dispatchSyncOnWorkerQueueBlockID runs the block on the worker queue and returns when
//   it is done; a throw is caught and logged (30003), and a block that did not return
//   normally is reported after the wait (30004). A null block runs nothing (30002). Called
//   from the worker queue itself it would wait for itself: it runs nothing, logs 30004 and
//   returns.
//
// Every operation is safe from any thread. Logging goes through the measurement monitor.

#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

inline constexpr const char kDAVSchedulerWorkerQueueLabel[] = "com.vazuru.vizo.worker";

class DAVScheduler {
public:
    // initWithWorkerQueueLabel: a serial queue with the label, targeting the background
    // global queue.
    explicit DAVScheduler(const std::string& workerQueueLabel);
    DAVScheduler(const DAVScheduler&) = delete;
    DAVScheduler& operator=(const DAVScheduler&) = delete;

    void scheduleOnWorkerQueueBlockID(const char* blockID, dispatch::Block block);
    void scheduleOnWorkerQueueBlockID(const char* blockID, const void* kind, dispatch::Block block);
    [[nodiscard]] bool runNextOnWorkerQueueOfKind(const void* kind);
    void dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const dispatch::Block& block);
    const std::shared_ptr<dispatch::Queue>& workerQueue() const { return workerQueue_; }

private:
    const std::shared_ptr<dispatch::Queue> workerQueue_;
};
