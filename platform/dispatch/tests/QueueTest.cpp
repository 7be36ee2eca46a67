/*
 * Covers the queues' promises: order and exclusion on serial queues, parallelism on concurrent
 * ones, what counts as the current queue, and which syncs run inline or abort. It also covers the
 * main queue's drains, end-of-block hooks, marked blocks, pending work and one-time blocks. Many
 * tests write plain variables from blocks and read them after a sync or a group wait, which
 * supplies both the ordering and the visibility. The test thread is the main thread, so cases that
 * need another one start a thread or go through a queue.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Once.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Testing.h"
#include "testing/Patience.h"

using namespace dispatch;

namespace {

// Counts blocks running at once on a queue that must run them one at a time.
struct OverlapProbe {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    void enter() {
        // fetch_add gives the count before this block, so anything but 0 means that another one is
        // inside.
        if (running.fetch_add(1) != 0) overlapped = true;
        // Gives other threads a chance to run while this block is inside, which makes an overlap
        // likelier to show.
        std::this_thread::yield();
    }
    void leave() { running.fetch_sub(1); }
};

TEST(QueueTest, SerialQueueKeepsEachProducersOrderAndRunsOneBlockAtATime) {
    auto queue = Queue::create("test.serial");
    constexpr int kProducers = 4, kBlocks = 300;
    // Holds the last index seen from each producer. It has no lock, since only the queue's
    // one-at-a-time rule protects it.
    std::vector<int> last(kProducers, -1);
    bool outOfOrder = false;
    OverlapProbe probe;
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
        producers.emplace_back([&, producer] {
            for (int index = 0; index < kBlocks; ++index) {
                queue->async([&, producer, index] {
                    probe.enter();
                    // Starting from -1, index 0 expects -1 and index 5 expects 4, so a lost,
                    // repeated or swapped block shows. Blocks of different producers may mix
                    // freely.
                    if (last[producer] != index - 1) outOfOrder = true;
                    last[producer] = index;
                    probe.leave();
                });
            }
        });
    }
    for (auto& producer : producers) producer.join();
    // All producers have been joined, so every block is already queued and this empty one runs
    // behind them.
    queue->sync([] {});
    EXPECT_FALSE(outOfOrder);
    EXPECT_FALSE(probe.overlapped);
    EXPECT_EQ(last, std::vector<int>(kProducers, kBlocks - 1));
}

TEST(QueueTest, QueuesTargetingOneSerialQueueAreSerialisedWithIt) {
    auto shared = Queue::create("test.shared");
    auto first = Queue::create("test.first", QueueKind::Serial, shared);
    auto concurrent = Queue::create("test.concurrent", QueueKind::Concurrent, shared);
    OverlapProbe probe;
    std::atomic<int> onShared{0};
    auto group = Group::create();
    for (int index = 0; index < 50; ++index) {
        for (auto& queue : {first, concurrent, shared}) {
            group->async(queue, [&] {
                probe.enter();
                // Holds for blocks of all three queues, since two of them target the shared one:
                // 50 rounds of 3 blocks give 150.
                if (shared->isCurrent()) ++onShared;
                probe.leave();
            });
        }
    }
    // Group::wait also orders the blocks' writes before the checks below.
    EXPECT_TRUE(group->wait());
    EXPECT_FALSE(probe.overlapped);
    EXPECT_EQ(onShared, 150);
    EXPECT_EQ(first->target(), shared);
}

TEST(QueueTest, ConcurrentQueueRunsBlocksInParallel) {
    auto queue = Queue::create("test.parallel", QueueKind::Concurrent, Priority::High);
    Semaphore firstStarted, secondStarted;
    auto group = Group::create();
    // Each block waits for the other to start: only parallel execution lets both finish.
    group->async(queue, [&] {
        firstStarted.signal();
        secondStarted.wait();
    });
    group->async(queue, [&] {
        secondStarted.signal();
        firstStarted.wait();
    });
    // On a queue that ran one block at a time the first would wait for ever, and so would this
    // line.
    EXPECT_TRUE(group->wait());
}

TEST(QueueTest, IsCurrentFollowsTargetsAndSyncCallers) {
    auto outer = Queue::create("test.outer");
    auto inner = Queue::create("test.inner", QueueKind::Serial, outer);
    auto other = Queue::create("test.other", QueueKind::Concurrent, Priority::Low);
    EXPECT_TRUE(Queue::main()->isCurrent());  // the test thread is the main thread
    EXPECT_FALSE(outer->isCurrent());
    struct Seen {
        bool inner, outer, other, main, global;
    } inBlock{}, inSync{};
    // The sync comes from the main thread, which waits for the block; so the main queue counts as
    // current inside it, whichever thread runs it.
    inner->sync([&] {
        inBlock = {inner->isCurrent(), outer->isCurrent(), other->isCurrent(), Queue::main()->isCurrent(),
                   globalQueue()->isCurrent()};
        // A second link in the chain: this block runs for one on inner, which itself targets
        // outer, so all of these count as held along with other.
        other->sync([&] {
            inSync = {inner->isCurrent(), outer->isCurrent(), other->isCurrent(), Queue::main()->isCurrent(),
                      globalQueue(Priority::Low)->isCurrent()};
        });
    });
    EXPECT_TRUE(inBlock.inner && inBlock.outer && inBlock.global && inBlock.main);
    EXPECT_FALSE(inBlock.other);
    EXPECT_TRUE(inSync.inner && inSync.outer && inSync.other && inSync.main && inSync.global);
}

TEST(QueueTest, SyncRunsTheBlockBeforeReturningAndPassesItsException) {
    auto queue = Queue::create("test.sync");
    int value = 0;
    queue->async([&] { value = 1; });
    // Runs behind the queued block, so 1 becomes 10; had it gone first, value would end as 1.
    queue->sync([&] { value *= 10; });
    EXPECT_EQ(value, 10);
    EXPECT_THROW(queue->sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // A concurrent queue may be synced onto from its own blocks.
    auto concurrent = Queue::create("test.reentrant", QueueKind::Concurrent);
    concurrent->sync([&] { concurrent->sync([&] { value = 2; }); });
    EXPECT_EQ(value, 2);
}

TEST(QueueTest, ASyncOntoAnIdleSerialQueueRunsOnTheCallingThreadInTheQueuesTurn) {
    auto queue = Queue::create("test.inline");
    auto caller = Queue::create("test.caller");
    std::thread::id callerThread, ranOn;
    std::atomic<bool> innerHookRan{false}, outerHookRan{false}, queuedSawInnerHook{false};
    // The test thread is the main thread, whose syncs are handed over: the caller's block runs
    // on a worker, and its sync onto the idle queue stays there.
    caller->sync([&] {
        callerThread = std::this_thread::get_id();
        // Deferred in the caller's block before the inner sync begins, so it must be set aside
        // while that block's own hooks run.
        EXPECT_TRUE(deferToEndOfCurrentBlock([&] { outerHookRan = true; }));
        queue->sync([&] {
            ranOn = std::this_thread::get_id();
            EXPECT_TRUE(queue->isCurrent() && caller->isCurrent());
            EXPECT_TRUE(deferToEndOfCurrentBlock([&] { innerHookRan = true; }));
            // Queued while the inline block holds the queue's turn, so it can run only after that
            // block and its hook have ended.
            queue->async([&] { queuedSawInnerHook = innerHookRan.load(); });
        });
        EXPECT_TRUE(innerHookRan) << "the inline block's own hook ran at its end";
        EXPECT_FALSE(outerHookRan) << "the caller's hook waits for the caller's block";
        EXPECT_THROW(queue->sync([] { throw std::runtime_error("inside"); }), std::runtime_error);
    });
    // Waits for the block queued above, whose result is checked below.
    queue->sync([] {});
    EXPECT_EQ(ranOn, callerThread);
    // The caller's hook had run by the time caller->sync returned, so no extra wait is needed for
    // it.
    EXPECT_TRUE(outerHookRan);
    EXPECT_TRUE(queuedSawInnerHook) << "a block queued meanwhile ran after the inline one";
    EXPECT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
}

TEST(QueueTest, RunHereWhenIdleRunsOnlyWhereAnIdleSyncWouldRunOnTheCallingThread) {
    auto idle = Queue::create("test.here");
    auto busy = Queue::create("test.here.busy");
    Semaphore release;
    busy->async([&] { release.wait(vedtest::kHangSeconds); });  // queued or running: the queue's turn is taken
    struct Case {
        std::shared_ptr<Queue> queue;
        bool runsHere;
    };
    const Case cases[] = {{idle, true},
                          {busy, false},
                          {Queue::create("test.here.concurrent", QueueKind::Concurrent), false},
                          {Queue::create("test.here.on-main", QueueKind::Serial, Queue::main()), false},
                          {Queue::main(), false}};
    // Runs on a thread of its own because the test thread is the main thread, where the answer is
    // false even for an idle queue.
    std::thread([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.queue->label());
            std::thread::id ranOn;
            bool wasCurrent = false;
            EXPECT_EQ(c.queue->runHereWhenIdle([&] {
                ranOn = std::this_thread::get_id();
                wasCurrent = c.queue->isCurrent();
            }),
                      c.runsHere);
            // A default thread ID equals that of no running thread, so a block that never ran
            // compares unequal, as the refused cases expect.
            EXPECT_EQ(ranOn == std::this_thread::get_id(), c.runsHere);
            EXPECT_EQ(wasCurrent, c.runsHere);
        }
    }).join();
    EXPECT_FALSE(idle->runHereWhenIdle([] {})) << "never on the main thread";
    // Lets the blocked block end before release, which it refers to, goes out of scope.
    release.signal();
    EXPECT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
}

TEST(QueueDeathTest, SyncThatCanNeverCompleteAborts) {
    // Each child starts as a fresh process with its own worker threads; a plain fork would carry
    // over only the calling thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = Queue::create("test.held");
    auto child = Queue::create("test.child", QueueKind::Serial, queue);
    auto other = Queue::create("test.middle");
    // Each body syncs onto a queue that its own chain of callers already holds, so the wait could
    // never end. They differ in how the queue is held: directly, through a target, through a sync
    // on another queue, or by the main thread itself.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"directly", [&] { queue->sync([&] { queue->sync([] {}); }); }},
        {"through a target", [&] { queue->sync([&] { child->sync([] {}); }); }},
        {"through nested syncs", [&] { queue->sync([&] { other->sync([&] { queue->sync([] {}); }); }); }},
        {"main queue from the main thread", [] { Queue::main()->sync([] {}); }},
        {"main thread through a sync", [&] { queue->sync([] { Queue::main()->sync([] {}); }); }},
    };
    for (auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        // The body runs only in the child process, so the test itself never enters the sync.
        EXPECT_DEATH(body(), "would deadlock");
    }
}

TEST(QueueDeathTest, AssertCurrentAbortsOffTheQueueWithItsLabel) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "assertCurrent checks only in debug and sanitizer builds";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = Queue::create("test.asserted");
    auto child = Queue::create("test.asserted-child", QueueKind::Serial, queue);
    // This and the two lines after it must pass without aborting, in contrast to the death checks
    // below.
    queue->sync([&] { queue->assertCurrent(); });
    child->sync([&] { queue->assertCurrent(); });  // a queue targeting it runs on it
    Queue::main()->assertCurrent();                // the test's thread is the main thread
    EXPECT_DEATH(queue->assertCurrent(), "must run on queue \"test.asserted\"");
    auto other = Queue::create("test.other");
    EXPECT_DEATH(other->sync([&] { queue->assertCurrent(); }), "must run on queue \"test.asserted\"");
    EXPECT_DEATH(std::thread([] { Queue::main()->assertCurrent(); }).join(), "must run on queue \"main\"");
}

TEST(QueueTest, MainQueueRunsOnlyWhenDrainedOnTheMainThreadWithQueuesTargetingIt) {
    auto onMain = Queue::create("test.on-main", QueueKind::Serial, Queue::main());
    std::vector<int> order;
    Queue::main()->async([&] { order.push_back(1); });
    // Pushes -2 when it runs off the main thread or its queue is not current, so the comparison of
    // the order covers both conditions.
    onMain->async([&] { order.push_back(isMainThread() && onMain->isCurrent() ? 2 : -2); });
    Queue::main()->async([&] {
        order.push_back(3);
        Queue::main()->async([&] { order.push_back(4); });  // queued during the drain: next drain
    });
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(mainQueueHasWork());
    // True says that work is left: block 4 was queued during the drain. The second drain runs it
    // and answers false, as nothing remains.
    EXPECT_TRUE(drainMainQueue());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(drainMainQueue());
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(QueueTest, BlockEndHooksRunAfterTheBlockBeforeTheNextOne) {
    auto queue = Queue::create("test.hooks");
    std::vector<std::string> events;
    // No block is running on the test thread, so the hook is refused and dropped.
    EXPECT_FALSE(deferToEndOfCurrentBlock([] {}));
    queue->async([&] {
        EXPECT_TRUE(deferToEndOfCurrentBlock([&] { events.push_back("hook"); }));
        events.push_back("block");
    });
    queue->async([&] { events.push_back("next"); });
    // Runs behind both blocks, so the events are complete when it returns.
    queue->sync([] {});
    EXPECT_EQ(events, (std::vector<std::string>{"block", "hook", "next"}));
}

TEST(QueueTest, ABlockRunsTheLikeBlocksQueuedRightBehindItButNeverPassesAnotherKind) {
    auto queue = Queue::create("test.marked");
    // The marks are the addresses of these two variables; both hold 0, so their contents could not
    // tell them apart.
    const char write = 0, other = 0;
    std::vector<std::string> ran;
    Semaphore gate;
    queue->async([&] { gate.wait(vedtest::kHangSeconds); });  // holds the queue while the rest is queued
    queue->async(&write, [&] {
        ran.push_back("w1");
        EXPECT_TRUE(deferToEndOfCurrentBlock([&] { ran.push_back("end of w1's turn"); }));
        // The work is done by the condition itself: each call runs the block at the front if it
        // bears the mark. It takes w2 and w3, then stops at the unmarked block, so w4 behind that
        // one is not reached.
        while (queue->runNextIfMarked(&write)) {
        }
        EXPECT_FALSE(queue->runNextIfMarked(&other)) << "a kind of its own is another block's to run";
        ran.push_back("w1 done");
    });
    queue->async(&write, [&] {
        ran.push_back("w2");
        EXPECT_FALSE(isQuiescent()) << "the taken block counts while it runs";
        // The block runs inside w1's turn, so its hook joins w1's list and waits until w1 ends,
        // behind the hook w1 deferred first.
        EXPECT_TRUE(deferToEndOfCurrentBlock([&] { ran.push_back("w2's hook"); }));
    });
    queue->async(&write, [&] { ran.push_back("w3"); });
    queue->async([&] { ran.push_back("plain"); });
    queue->async(&write, [&] { ran.push_back("w4"); });
    queue->async(&other, [&] { ran.push_back("o1"); });
    gate.signal();
    // Runs behind everything queued above, so the list is complete and no longer changes.
    queue->sync([] {});
    EXPECT_EQ(ran, (std::vector<std::string>{"w1", "w2", "w3", "w1 done", "end of w1's turn", "w2's hook", "plain",
                                             "w4", "o1"}));
    EXPECT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
}

TEST(QueueTest, PendingWorkCountsQueuedBlocksAndActivitiesButNotTheMainQueue) {
    ASSERT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    // Left undrained on purpose: it must not count as pending, and the reset further down must
    // discard it.
    Queue::main()->async([] {});
    EXPECT_TRUE(isQuiescent());
    {
        Activity activity;
        EXPECT_EQ(pendingWorkCount(), 1u);
        // The count moves along with the object: it stays at 1 instead of rising to 2, and falls
        // to 0 once when the scope ends.
        Activity moved = std::move(activity);
        EXPECT_EQ(pendingWorkCount(), 1u);
    }
    EXPECT_TRUE(isQuiescent());
    dispatch::resetForTesting();
    EXPECT_FALSE(mainQueueHasWork());

    // A block blocked in a wait stops counting, and counts again from its release.
    Semaphore release;
    std::atomic<bool> go{false};
    auto queue = Queue::create("test.pending");
    queue->async([&] {
        // Without a time-out, only the signal below can end this wait.
        release.wait();
        while (!go) std::this_thread::yield();
    });
    EXPECT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
    release.signal();
    // The block counts again from within signal(), before its thread has woken, so this needs no
    // wait. Its loop on go keeps it from finishing before the check.
    EXPECT_FALSE(isQuiescent());
    go = true;
    EXPECT_TRUE(waitUntilQuiescent(vedtest::kHangSeconds));
}

TEST(QueueTest, OnceRunsItsBlockOnceAcrossThreads) {
    OnceFlag flag;
    std::atomic<int> runs{0};
    auto group = Group::create();
    for (int index = 0; index < 8; ++index) {
        // All eight blocks share one flag and may reach it at the same time from several workers.
        group->async(globalQueue(), [&] { once(flag, [&] { ++runs; }); });
    }
    EXPECT_TRUE(group->wait());
    EXPECT_EQ(runs, 1);
}

}  // namespace
