/*
 * Runs blocks one at a time on a serial queue that targets the background-priority global queue,
 * either queued for later or waited for. Both ways catch whatever a block throws and report it to
 * the monitor with the block's ID, so one failing block does not stop those behind it. An empty
 * block is logged and dropped before it reaches the queue.
 */
#include "measurement/engine/DAVScheduler.h"

#include <exception>
#include <utility>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Exception.h"

namespace {

// The exception in flight, as a monitor context: a foundation::Exception as it is,
// anything else as one named after its kind.
foundation::Value currentExceptionContext() {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type. With
        // none in flight this would end the process, so call it only from inside a catch block.
        throw;
    } catch (const foundation::Exception& exception) {
        return foundation::Value::object(std::make_shared<foundation::Exception>(exception));
    } catch (const std::exception& exception) {
        return foundation::Value::object(std::make_shared<foundation::Exception>("std::exception", exception.what()));
    } catch (...) {
        return foundation::Value::object(std::make_shared<foundation::Exception>("unknown exception", ""));
    }
}

}  // namespace

DAVScheduler::DAVScheduler(const std::string& workerQueueLabel)
    : workerQueue_(dispatch::Queue::create(workerQueueLabel, dispatch::QueueKind::Serial,
                                           dispatch::globalQueue(dispatch::Priority::Background))) {}

void DAVScheduler::scheduleOnWorkerQueueBlockID(const char* blockID, dispatch::Block block) {
    scheduleOnWorkerQueueBlockID(blockID, nullptr, std::move(block));
}

void DAVScheduler::scheduleOnWorkerQueueBlockID(const char* blockID, const void* kind, dispatch::Block block) {
    if (!block) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + std::string(blockID) + ".");
        return;
    }
    // The closure keeps the blockID pointer, not a copy of its text, so the text must live until
    // the block has run, as a string literal does.
    workerQueue_->async(kind, [blockID, block = std::move(block)] {
        try {
            block();
        } catch (...) {
            DAVMeasurementMonitor()->logWithLevel(
                1, 30000, "Exception on worker queue. Block ID=" + std::string(blockID) + ". Exception",
                currentExceptionContext());
        }
    });
}

bool DAVScheduler::runNextOnWorkerQueueOfKind(const void* kind) { return workerQueue_->runNextIfMarked(kind); }

void DAVScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const dispatch::Block& block) {
    auto monitor = DAVMeasurementMonitor();
    if (!block) {
        monitor->logWithLevel(1, 30002,
                              "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
        return;
    }
    // Stays false when the block throws, which logs 30003 and then 30004, and when the caller is
    // already on the worker queue, where the block is not run and only 30004 is logged.
    bool completed = false;
    // A wait from the worker queue for the worker queue would never end.
    if (!workerQueue_->isCurrent()) {
        workerQueue_->sync([&] {
            try {
                block();
                completed = true;
            } catch (...) {
                monitor->logWithLevel(
                    1, 30003,
                    "Exception on worker queue when processing sync block. Block ID=" + blockID + ". Exception",
                    currentExceptionContext());
            }
        });
    }
    if (!completed) monitor->logWithLevel(4, 30004, "Synchronous task failed. Block ID=" + blockID);
}
