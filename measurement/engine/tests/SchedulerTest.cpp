// The worker queue: asynchronous and synchronous work that throws, null blocks, a
// synchronous call from the queue itself, and the main-thread guard.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "measurement/engine/DAVScheduler.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/dispatch/MainThread.h"
#include "platform/foundation/Exception.h"

namespace vedtest::measurement {
namespace {

// Runs blocks through a scheduler that belongs to the test and checks what becomes of them,
// including blocks that throw, are null or call back into the same queue. Results are read in two
// ways: from flags the blocks set, and from log entries looked up by code. Log entries are read
// only after settle().
class DAVSchedulerTest : public MeasurementFixture {
protected:
    std::string messageOf(const std::string& code, size_t index = 0) {
        auto entries = log_.entriesWithCode(code);
        return index < entries.size() ? entries[index].message : "<none>";
    }

    DAVScheduler scheduler_{kDAVSchedulerWorkerQueueLabel};
};

TEST_F(DAVSchedulerTest, TheWorkerQueueIsSerialAndOffTheMainThread) {
    EXPECT_EQ(scheduler_.workerQueue()->label(), "com.vazuru.vizo.worker");
    EXPECT_TRUE(scheduler_.workerQueue()->isSerial());
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onMain{false};
    for (int i = 0; i < 20; ++i) {
        scheduler_.scheduleOnWorkerQueueBlockID("Test:1", [&] {
            // A block running alone takes the counter from 0 to 1 and back. Reaching 2 means
            // another block was between its increment and its decrement.
            overlapped = overlapped || ++running > 1;
            onMain = onMain || dispatch::isMainThread();
            --running;
        });
    }
    // The blocks hold references to the locals above, so they must finish before the test returns
    // as well as before the flags are read.
    settle();
    EXPECT_FALSE(overlapped);
    EXPECT_FALSE(onMain);
}

TEST_F(DAVSchedulerTest, AThrowingAsynchronousBlockIsLoggedAndTheNextRuns) {
    // The int derives from no exception class, so a handler for std::exception alone would let it
    // through.
    const std::function<void()> throwers[] = {
        [] { throw foundation::Exception(foundation::NSInvalidArgumentException, "bad"); },
        [] { throw std::runtime_error("runtime"); },
        [] { throw 42; },
    };
    for (const auto& thrower : throwers) scheduler_.scheduleOnWorkerQueueBlockID("DAVMeasurement:2128", thrower);
    bool ran = false;
    // Queued behind the three throwers, so on a serial queue it runs only if the queue outlives
    // all of them.
    scheduler_.scheduleOnWorkerQueueBlockID("DAVMeasurement:687", [&] { ran = true; });
    scheduler_.scheduleOnWorkerQueueBlockID("DAVMeasurement:966", nullptr);
    settle();
    EXPECT_TRUE(ran);
    ASSERT_EQ(logged("I-ZUD030000"), 3u);
    EXPECT_EQ(messageOf("I-ZUD030000"),
              "Exception on worker queue. Block ID=DAVMeasurement:2128. Exception: NSInvalidArgumentException: bad");
    EXPECT_EQ(messageOf("I-ZUD030005"),
              "Nil block dispatched asynchronously on worker queue. Block ID=DAVMeasurement:966.");
}

TEST_F(DAVSchedulerTest, SynchronousBlocks) {
    bool ran = false;
    // No settle() is needed before reading the flag: the call returns only once the block has run.
    scheduler_.dispatchSyncOnWorkerQueueBlockID("DAVMeasurement:3000", [&] { ran = true; });
    EXPECT_TRUE(ran);
    settle();
    EXPECT_EQ(logged("I-ZUD030004"), 0u);

    // One throwing synchronous block leaves two entries, I-ZUD030003 with the exception text and
    // I-ZUD030004 for the failed task.
    scheduler_.dispatchSyncOnWorkerQueueBlockID("DAVMeasurement:3000", [] { throw std::runtime_error("sync"); });
    scheduler_.dispatchSyncOnWorkerQueueBlockID("DAVMeasurement:3001", nullptr);
    settle();
    EXPECT_EQ(messageOf("I-ZUD030003"),
              "Exception on worker queue when processing sync block. Block ID=DAVMeasurement:3000. Exception: "
              "std::exception: sync");
    EXPECT_EQ(messageOf("I-ZUD030004"), "Synchronous task failed. Block ID=DAVMeasurement:3000");
    EXPECT_EQ(messageOf("I-ZUD030002"),
              "Nil block dispatched synchronously on worker queue. Block ID=DAVMeasurement:3001.");
}

// On a serial queue, waiting for a block queued behind the current one would never end. The inner
// call is refused instead: it returns without running its block, logs the failure, and the outer
// block carries on.
TEST_F(DAVSchedulerTest, ASynchronousCallFromTheWorkerQueueRunsNothing) {
    bool innerRan = false;
    bool outerDone = false;
    scheduler_.scheduleOnWorkerQueueBlockID("Test:1", [&] {
        scheduler_.dispatchSyncOnWorkerQueueBlockID("Test:2", [&] { innerRan = true; });
        outerDone = true;
    });
    settle();
    EXPECT_TRUE(outerDone);
    EXPECT_FALSE(innerRan);
    EXPECT_EQ(messageOf("I-ZUD030004"), "Synchronous task failed. Block ID=Test:2");
}

}  // namespace
}  // namespace vedtest::measurement
