/*
 * Checks how an OperationQueue limits, counts, cancels and waits for operations, including
 * asynchronous ones whose work goes on after main() returns. Such an operation ends only when it
 * calls finish() itself and keeps its place in the concurrency limit until then. Tests that need
 * an exact order make the main queue the underlying queue and drive it through RunLoop::main(), so
 * operations start only while the test runs the loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

using namespace foundation;

namespace {

// An asynchronous operation whose work ends on a background queue some time after it starts.
class LaterOperation : public Operation {
public:
    LaterOperation(std::vector<std::string>& log, double seconds) : log_(log), seconds_(seconds) {}
    bool isAsynchronous() const override { return true; }

protected:
    void main() override {
        log_.push_back("start " + name());
        // The delayed block holds a bare `this`, so the operation must stay alive until finish()
        // has run; the test keeps a shared pointer to it.
        dispatch::Queue::create("test.later")->after(seconds_, [this] {
            // Waits until the entry is in the log before finish() lets the queue start the next
            // operation, or "block" could come first. The main thread must keep running its loop,
            // as this call waits for it.
            dispatch::Queue::main()->sync([this] { log_.push_back("finish " + name()); });
            finish();
        });
    }

private:
    std::vector<std::string>& log_;  // touched on the main thread only
    double seconds_;
};

class OperationQueueTest : public vedtest::AppFixture {};

TEST_F(OperationQueueTest, WithAMaximumOfOneTheNextStartsOnlyAfterTheAsynchronousOneFinished) {
    std::vector<std::string> log;
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setUnderlyingQueue(dispatch::Queue::main());
    auto first = std::make_shared<LaterOperation>(log, 30);
    first->setName("first");
    queue.addOperation(first);
    queue.addOperationWithBlock([&] { log.push_back("block"); });
    // One second short of the 30 the operation takes: it is still executing and the block is held
    // back, so both count towards the two.
    RunLoop::main().runFor(29);
    EXPECT_EQ(log, std::vector<std::string>{"start first"});
    EXPECT_TRUE(first->isExecutingForTesting());
    EXPECT_EQ(queue.operationCount(), 2u);
    RunLoop::main().runFor(1);
    EXPECT_EQ(log, (std::vector<std::string>{"start first", "finish first", "block"}));
    EXPECT_TRUE(first->isFinishedForTesting());
    EXPECT_EQ(queue.operationCount(), 0u);
    EXPECT_THROW(queue.addOperation(first), Exception);
}

TEST_F(OperationQueueTest, CancelledOperationsFinishWithoutRunningAndWaitingCoversThemAll) {
    OperationQueue queue;
    // Nothing starts while the queue is suspended, so the first operation is certain to be
    // cancelled before it could run. Cancelling reaches only what is already queued; the five
    // blocks added afterwards stay valid.
    queue.setSuspended(true);
    // Atomic because this queue has no underlying queue set, so the blocks may run on several
    // threads.
    std::atomic<int> ran{0};
    auto cancelled = BlockOperation::blockOperationWithBlock([&] { ++ran; });
    queue.addOperation(cancelled);
    queue.cancelAllOperations();
    for (int index = 0; index < 5; ++index) queue.addOperationWithBlock([&] { ++ran; });
    // A cancelled operation still counts until it has finished, which it cannot do while the queue
    // is suspended: 1 + 5 = 6.
    EXPECT_EQ(queue.operationCount(), 6u);
    EXPECT_EQ(ran, 0);
    queue.setSuspended(false);
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(ran, 5);
    EXPECT_TRUE(cancelled->isCancelled());
    EXPECT_TRUE(cancelled->isFinishedForTesting());
    EXPECT_EQ(queue.operationCount(), 0u);
}

// An asynchronous operation that finishes as soon as it is cancelled, noting whether the
// operation queued behind it had been cancelled by then.
class FinishesWhenCancelled : public Operation {
public:
    // Must be set before cancel() is called, which uses it without a check.
    std::shared_ptr<Operation> next;
    bool nextWasCancelledFirst = false;
    bool isAsynchronous() const override { return true; }
    void cancel() override {
        // Has to be read before finish(), which frees the slot for the next operation.
        nextWasCancelledFirst = next->isCancelled();
        Operation::cancel();
        finish();
    }
};

// Finishing the running operation starts the next one at once (on another thread when the
// queue has no underlying queue), so the waiting ones must be cancelled before it.
TEST_F(OperationQueueTest, CancellingAllReachesWaitingOperationsBeforeRunningOnes) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    queue.setUnderlyingQueue(dispatch::Queue::main());
    std::atomic<int> ran{0};
    auto running = std::make_shared<FinishesWhenCancelled>();
    running->next = BlockOperation::blockOperationWithBlock([&] { ++ran; });
    queue.addOperation(running);
    queue.addOperation(running->next);
    // The operation must already be executing when everything is cancelled, or there would be no
    // running one to compare with. Being asynchronous, it stays in that state until cancel()
    // finishes it.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return running->isExecutingForTesting(); }, vedtest::kHangSeconds));

    queue.cancelAllOperations();
    EXPECT_TRUE(running->nextWasCancelledFirst);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return queue.operationCount() == 0; }, vedtest::kHangSeconds));
    EXPECT_EQ(ran, 0);
}

TEST_F(OperationQueueTest, MainQueueRunsOperationsOnTheMainThread) {
    bool onMain = false;
    // On any other thread the flag would stay false, and the wait below would run out and fail the
    // test.
    OperationQueue::mainQueue()->addOperationWithBlock([&] { onMain = dispatch::Queue::main()->isCurrent(); });
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return onMain; }, vedtest::kHangSeconds));
}

}  // namespace
