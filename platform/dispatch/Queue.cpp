/*
 * Passes queued blocks down a chain of targets until they reach the worker pool or the main
 * thread. enqueue() submits a global queue's block to the pool, wraps a concurrent queue's block
 * for its target, and stores a serial queue's block in items_. For a serial queue with a target,
 * draining_ stands for its turn: whoever sets it either queues drain() on the target or, in
 * runInlineWhenIdle(), runs one block on its own thread. The main queue does not use draining_;
 * drainMainQueue() empties it.
 */
#include "platform/dispatch/Queue.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/dispatch/Scheduler.h"
#include "platform/dispatch/Testing.h"
#include "platform/dispatch/detail/ThreadContext.h"
#include "platform/dispatch/detail/WorkerPool.h"

namespace dispatch {
namespace {

// Blocks a serial queue runs before it lets other queues of its target have a turn.
constexpr int kDrainBatch = 32;

struct MainWakeUp {
    Mutex mutex;
    std::function<void()> wakeUp GUARDED_BY(mutex);
};

MainWakeUp& mainWakeUp() {
    static MainWakeUp* instance = new MainWakeUp();
    return *instance;
}

void wakeMainRunLoop() {
    std::function<void()> wakeUp;
    {
        auto& state = mainWakeUp();
        MutexLock lock(state.mutex);
        // Copied out so the callback runs without the mutex and may itself call
        // setMainQueueWakeUp().
        wakeUp = state.wakeUp;
    }
    if (wakeUp) wakeUp();
}

// An exception that leaves an async block has no one to reach: it ends the process, saying
// on which queue.
[[noreturn]] void abortOnUncaught(const std::string& label, const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        std::fprintf(stderr, "dispatch: uncaught exception in a block on queue \"%s\": %s\n", label.c_str(),
                     exception.what());
    } catch (...) {
        std::fprintf(stderr, "dispatch: uncaught exception in a block on queue \"%s\"\n", label.c_str());
    }
    std::abort();
}

}  // namespace

Queue::Queue(Passkey, std::string label, QueueKind kind, std::shared_ptr<Queue> target, Root root, int priority)
    : label_(std::move(label)), kind_(kind), target_(std::move(target)), root_(root), priority_(priority) {}

std::shared_ptr<Queue> Queue::create(std::string label, QueueKind kind, Priority priority) {
    return create(std::move(label), kind, globalQueue(priority));
}

std::shared_ptr<Queue> Queue::create(std::string label, QueueKind kind, std::shared_ptr<Queue> target) {
    if (!target) target = globalQueue();
    // Read before target is moved from below. The value is only inherited: the pool is given the
    // priority_ of the global queue at the end of the chain.
    int priority = target->priority_;
    return std::make_shared<Queue>(Passkey(), std::move(label), kind, std::move(target), Root::None, priority);
}

std::shared_ptr<Queue> Queue::main() {
    // Lives for the process: blocks may be queued on it until the very end.
    static auto* queue = new std::shared_ptr<Queue>(
        std::make_shared<Queue>(Passkey(), "main", QueueKind::Serial, nullptr, Root::Main, 0));
    return *queue;
}

std::shared_ptr<Queue> globalQueue(Priority priority) {
    // Indexed by the Priority value, so the order must match the enum: High is 0 and Background is
    // 3.
    static auto* queues = new std::shared_ptr<Queue>[detail::WorkerPool::kPriorities] {
        std::make_shared<Queue>(Queue::Passkey(), "global.high", QueueKind::Concurrent, nullptr, Queue::Root::Global,
                                0),
            std::make_shared<Queue>(Queue::Passkey(), "global.default", QueueKind::Concurrent, nullptr,
                                    Queue::Root::Global, 1),
            std::make_shared<Queue>(Queue::Passkey(), "global.low", QueueKind::Concurrent, nullptr, Queue::Root::Global,
                                    2),
            std::make_shared<Queue>(Queue::Passkey(), "global.background", QueueKind::Concurrent, nullptr,
                                    Queue::Root::Global, 3),
    };
    return queues[int(priority)];
}

Queue::Item Queue::makeUserItem(Block block, bool isSync) {
    Item item;
    item.block = std::move(block);
    item.userBlock = true;
    // Only the main queue itself is exempt: a serial queue that targets it has root_ None, so its
    // blocks are counted.
    item.counted = root_ != Root::Main;
    item.isSync = isSync;
    return item;
}

void Queue::async(Block block) {
    if (!block) return;
    enqueue(makeUserItem(std::move(block), false));
}

void Queue::async(const void* mark, Block block) {
    if (!block) return;
    Item item = makeUserItem(std::move(block), false);
    item.mark = mark;
    enqueue(std::move(item));
}

bool Queue::runNextIfMarked(const void* mark) {
    if (!isSerial() || !isCurrent()) {
        VED_PROGRAMMING_CHECK(false, "dispatch: runNextIfMarked outside a block of serial queue \"" + label_ + "\"");
        return false;
    }
    Item item;
    {
        MutexLock lock(mutex_);
        // A null mark must not match, or it would take plain async() blocks, whose mark is null
        // too.
        if (!mark || items_.empty() || items_.front().mark != mark) return false;
        item = std::move(items_.front());
        items_.pop_front();
    }
    // Run as a part of the caller's block, which is still running and counted (so ending this
    // one's count leaves no moment of seeming quiescence): its end hooks stay for the caller's
    // block to run.
    item.userBlock = false;
    execute(item);
    return true;
}

void Queue::sync(const Block& block) {
    const Queue* mainQueue = main().get();
    // Checks the whole target chain, not just this queue. If A targets serial queue B and the
    // caller runs on B, a block synced onto A needs B's turn, which the caller holds while it
    // waits. Concurrent queues are passed over because they can run the new block beside the
    // caller.
    for (const Queue* queue = this; queue; queue = queue->target_.get()) {
        if (queue->isSerial() && detail::holds(queue, mainQueue)) {
            std::fprintf(stderr,
                         "dispatch: sync onto queue \"%s\" from code already running on queue \"%s\" (directly, "
                         "through a target or nested syncs) would deadlock\n",
                         label_.c_str(), queue->label_.c_str());
            std::abort();
        }
    }
    std::exception_ptr inlineError;
    if (runInlineWhenIdle(block, inlineError)) {
        if (inlineError) std::rethrow_exception(inlineError);
        return;
    }
    struct Wait {
        Mutex mutex;
        Condition finished;
        bool done GUARDED_BY(mutex) = false;
        std::exception_ptr error;  // written by the block before `done`, read after it
    } wait;
    // The caller's frame is linked into the thread that runs the block, so that isCurrent() and
    // the deadlock check above also see the queues held by the waiting caller.
    const detail::Frame* caller = detail::currentFrame();
    bool callerIsMainThread = isMainThread();
    Item item = makeUserItem(
        [&block, &wait, caller, callerIsMainThread] {
            detail::FrameScope link(caller, callerIsMainThread);
            try {
                // An empty block is still queued and waited for, so on a serial queue sync()
                // returns only after the earlier blocks, whereas async() drops an empty block.
                if (block) block();
            } catch (...) {
                wait.error = std::current_exception();
            }
        },
        true);
    // Notifies with the mutex held because `wait` lives on the caller's stack: once the caller can
    // see `done` it may return and destroy the condition, so the notify has to be over by then.
    item.completion = [&wait] {
        MutexLock lock(wait.mutex);
        wait.done = true;
        wait.finished.notify_one();
    };
    enqueue(std::move(item));
    {
        MutexLock lock(wait.mutex);
        wait.finished.wait(lock, [&]() REQUIRES(wait.mutex) { return wait.done; });
    }
    if (wait.error) std::rethrow_exception(wait.error);
}

bool Queue::runHereWhenIdle(const Block& block) {
    std::exception_ptr error;
    if (!runInlineWhenIdle(block, error)) return false;
    if (error) abortOnUncaught(label_, error);
    return true;
}

bool Queue::runInlineWhenIdle(const Block& block, std::exception_ptr& error) {
    // The queue must sit directly on a global queue; with a serial target, running here would skip
    // that target's turn. The root_ test has to precede target_->root_, since the main and global
    // queues have a null target.
    if (kind_ != QueueKind::Serial || root_ != Root::None || target_->root_ != Root::Global || isMainThread()) {
        return false;
    }
    {
        MutexLock lock(mutex_);
        if (draining_ || !items_.empty()) return false;
        draining_ = true;  // the queue's turn is the caller's: what others queue meanwhile waits
    }
    detail::beginWork();
    {
        detail::BlockEndHooksScope hooks;
        detail::FrameScope frame(this);
        detail::CountedBlockScope counted(true);
        try {
            if (block) block();
        } catch (...) {
            error = std::current_exception();
        }
        // Runs inside the frame and the counted scope, so hooks still find this queue current.
        // They run after a throwing block as well, before the error reaches the caller.
        detail::runBlockEndHooks();
    }
    bool startDrain;
    {
        MutexLock lock(mutex_);
        // Blocks queued meanwhile found draining_ set and started no drain, so the turn has to be
        // passed on to one here. draining_ then stays true; it is cleared only when nothing waits.
        startDrain = !items_.empty();
        if (!startDrain) draining_ = false;
    }
    if (startDrain) drainOnTarget();
    // The turn ends before the count: once the process is quiescent, the queue is free.
    detail::endWork();
    return true;
}

void Queue::after(double seconds, Block block) {
    if (!block) return;
    Scheduler::shared().schedule(seconds, 0, [queue = shared_from_this(), block = std::move(block)]() mutable {
        queue->async(std::move(block));
    });
}

bool Queue::isCurrent() const { return detail::holds(this, main().get()); }

void Queue::assertCurrent() const {
    VED_PROGRAMMING_CHECK(isCurrent(), "dispatch: code that must run on queue \"" + label_ + "\" runs elsewhere");
}

void Queue::enqueue(Item item) {
    // Counts before another thread can reach the item. Otherwise a worker could finish it and call
    // endWork() first, which aborts when the count is zero.
    if (item.counted) detail::beginWork();
    if (root_ == Root::Global) {
        detail::WorkerPool::shared().submit(priority_, [queue = shared_from_this(), item = std::move(item)]() mutable {
            detail::FrameScope frame(queue.get());
            queue->execute(item);
        });
        return;
    }
    if (kind_ == QueueKind::Concurrent) {
        // The wrapper is uncounted and not a user block: the inner item alone carries the count,
        // the end hooks and the completion. On a concurrent queue that targets a serial one, each
        // wrapper waits in the serial queue's items_, so the blocks run one at a time.
        Item forward;
        forward.block = [queue = shared_from_this(), item = std::make_shared<Item>(std::move(item))] {
            detail::FrameScope frame(queue.get());
            queue->execute(*item);
        };
        target_->enqueue(std::move(forward));
        return;
    }
    bool wasEmpty;
    bool startDrain = false;
    {
        MutexLock lock(mutex_);
        wasEmpty = items_.empty();
        items_.push_back(std::move(item));
        if (root_ == Root::None && !draining_) draining_ = startDrain = true;
    }
    if (root_ == Root::Main) {
        // Only the step from empty to non-empty wakes the loop. Blocks that a drain leaves behind
        // are reported by drainMainQueue()'s answer instead.
        if (wasEmpty) wakeMainRunLoop();
    } else if (startDrain) {
        drainOnTarget();
    }
}

void Queue::execute(Item& item) {
    runBlock(item);
    settle(item);
}

void Queue::runBlock(Item& item) {
    detail::CountedBlockScope counted(item.counted);
    try {
        item.block();
    } catch (...) {
        abortOnUncaught(label_, std::current_exception());
    }
    if (item.userBlock) detail::runBlockEndHooks();
}

void Queue::settle(Item& item) {
    // The count ends before the completion, so a sync() caller that wakes up finds its block no
    // longer counted.
    if (item.counted) detail::endWork();
    if (item.completion) item.completion();
}

// Runs at most kDrainBatch blocks, then queues itself again behind what the target already holds.
// With 40 blocks waiting and none added, the first drain runs 32 and the second runs 8 and ends
// the turn.
void Queue::drain() {
    {
        detail::FrameScope frame(this);
        Item item;
        {
            MutexLock lock(mutex_);
            if (items_.empty()) {
                draining_ = false;
                return;
            }
            item = std::move(items_.front());
            items_.pop_front();
        }
        // One lock a block: the look for more after a block takes the next one as well.
        for (int ran = 1;; ++ran) {
            runBlock(item);
            item.block = nullptr;  // what it holds goes in the queue's turn, as the block ran
            Item next;
            bool last, more;
            {
                MutexLock lock(mutex_);
                // An empty queue ends the turn, while a full batch with blocks left keeps
                // draining_ set, so that no enqueue() starts a second drain beside the one queued
                // at the end.
                last = items_.empty();
                if (last) draining_ = false;
                more = !last && ran < kDrainBatch;
                if (more) {
                    next = std::move(items_.front());
                    items_.pop_front();
                }
            }
            settle(item);
            if (last) return;
            if (!more) break;
            item = std::move(next);
        }
    }
    drainOnTarget();
}

void Queue::drainOnTarget() {
    // Left uncounted, because the blocks it will run carry their own counts. The captured pointer
    // keeps the queue alive until the drain has run.
    Item drainItem;
    drainItem.block = [queue = shared_from_this()] { queue->drain(); };
    target_->enqueue(std::move(drainItem));
}

void setMainQueueWakeUp(std::function<void()> wakeUp) {
    auto& state = mainWakeUp();
    MutexLock lock(state.mutex);
    state.wakeUp = std::move(wakeUp);
}

bool drainMainQueue() {
    if (!isMainThread()) {
        std::fputs("dispatch: the main queue is drained on the main thread only\n", stderr);
        std::abort();
    }
    Queue& queue = *Queue::main();
    detail::FrameScope frame(&queue);
    size_t count;
    {
        MutexLock lock(queue.mutex_);
        // Fixes the number of blocks for this pass, so blocks that keep queuing others cannot hold
        // the run loop here. With 3 queued, the first of which queues a fourth, 3 run and the
        // answer is true.
        count = queue.items_.size();
    }
    for (size_t ran = 0; ran < count; ++ran) {
        Queue::Item item;
        {
            MutexLock lock(queue.mutex_);
            // Fewer than `count` may be left, since a block can take its successors with
            // runNextIfMarked().
            if (queue.items_.empty()) break;
            item = std::move(queue.items_.front());
            queue.items_.pop_front();
        }
        queue.execute(item);
    }
    MutexLock lock(queue.mutex_);
    return !queue.items_.empty();
}

bool mainQueueHasWork() {
    Queue& queue = *Queue::main();
    MutexLock lock(queue.mutex_);
    return !queue.items_.empty();
}

}  // namespace dispatch
