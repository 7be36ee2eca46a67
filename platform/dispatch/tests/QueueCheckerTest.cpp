/*
 * Checks that a QueueChecker accepts code on its queue or on a queue targeting it, and aborts
 * elsewhere with the queue's label. A small counter confined to one queue serves as the guarded
 * state: increments are queued and reads go through sync. The death tests also cover checkers
 * bound to a concurrent queue or to none.
 */
#include "platform/dispatch/QueueChecker.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/ProgrammingCheck.h"

using namespace dispatch;

namespace {

// State only its queue touches, the shape QueueChecker is for: the compiler refuses `value_`
// anywhere the queue was not asserted.
class ConfinedCounter {
public:
    explicit ConfinedCounter(std::shared_ptr<Queue> queue) : checker_(std::move(queue)) {}
    void increment() {
        // The block captures this, so the counter must outlive it; a later sync onto the same
        // serial queue makes sure of that.
        checker_.queue()->async([this] {
            checker_.assertCurrent();
            ++value_;
        });
    }
    // On the counter's queue.
    int value() const {
        checker_.assertCurrent();
        return value_;
    }
    const QueueChecker& checker() const { return checker_; }

private:
    QueueChecker checker_;
    int value_ GUARDED_BY(checker_) = 0;
};

TEST(QueueCheckerTest, ConfinedStateIsReachedOnItsQueueAndOnTheQueuesTargetingIt) {
    auto queue = Queue::create("test.confined");
    auto child = Queue::create("test.confined-child", QueueKind::Serial, queue);
    ConfinedCounter counter(queue);
    for (int i = 0; i < 3; ++i) counter.increment();
    int seen = -1;
    // The queue is serial, so this runs after the three queued increments and reads 3.
    queue->sync([&] { seen = counter.value(); });
    EXPECT_EQ(seen, 3);
    child->sync([&] { seen = counter.value(); });
    EXPECT_EQ(seen, 3);
    EXPECT_FALSE(counter.checker().isCurrent());
    bool current = false;
    child->sync([&] { current = counter.checker().isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_TRUE(QueueChecker(Queue::main()).isCurrent()) << "the test's thread is the main thread";
}

TEST(QueueCheckerDeathTest, AssertsOffItsQueueWithTheLabelAndRefusesAQueueThatConfinesNothing) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "the checks run only in debug and sanitizer builds";
    // Runs the child as a fresh process, because a plain fork copies only the calling thread and
    // would lack the pool's workers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = Queue::create("test.confined");
    ConfinedCounter counter(queue);
    EXPECT_DEATH(counter.value(), "must run on queue \"test.confined\"");
    auto other = Queue::create("test.other");
    EXPECT_DEATH(other->sync([&] { counter.value(); }), "must run on queue \"test.confined\"");
    const QueueChecker main(Queue::main());
    // A new thread is neither the main thread nor running a main queue block.
    EXPECT_DEATH(std::thread([&] { main.assertCurrent(); }).join(), "must run on queue \"main\"");
    EXPECT_DEATH(QueueChecker(Queue::create("test.parallel", QueueKind::Concurrent)),
                 "bound to the concurrent queue test.parallel");
    EXPECT_DEATH(QueueChecker(nullptr), "bound to no queue");
}

}  // namespace
