#pragma once
// dispatch::Queue: labelled serial and concurrent queues of blocks.
//
// - Serial queues run one block at a time, in the order queued; concurrent queues run
//   their blocks in parallel. Every queue targets another: a created queue runs its
//   blocks on its target (the global queue of its priority unless one is given), so a
//   serial queue targeting the main queue runs on the main thread, and queues targeting
//   one serial queue are serialised with one another. A queue's target never changes.
// - Queue::main() is run only by the main run loop (foundation::RunLoop::main()), on the
//   main thread. globalQueue(priority) are concurrent queues served by a thread pool.
// - async() queues a block and returns. sync() queues it and waits for it to have run;
//   an exception it throws reaches the caller. A sync onto a serial queue that runs on the
//   global queues and has nothing queued or running runs the block on the calling thread
//   (unless that is the main thread), in the queue's turn: blocks queued meanwhile wait for
//   it, and no other thread is woken for it. A sync onto a serial queue that the caller
//   is already on (directly, through a target, or further down nested syncs), or onto
//   the main queue from the main thread, can never complete: it aborts the process with
//   a message saying so instead of hanging.
// - runHereWhenIdle(block) is for a thread that would otherwise queue a block and wake
//   another to run it: where a sync would run on the calling thread (above), it runs the
//   block there at once, in the queue's turn, and answers true; otherwise it does nothing
//   and answers false, and the caller queues the block. An exception the block throws
//   ends the process, as one from an async block does.
// - async(mark, block) queues a block as async does, marked as one of a kind (`mark`, any
//   non-null address its caller owns). runNextIfMarked(mark), called from a block running
//   on this serial queue, takes the block queued next off the queue when it was queued
//   with the same mark and runs it at once on the calling thread, inside the caller's
//   turn, and answers true; otherwise it answers false and leaves the queue as it is. So a
//   block can do the work of a run of like blocks queued right behind it together (many
//   writes under one commit, say) without ever passing a block of another kind. What the
//   block runs at its end (deferToEndOfCurrentBlock) runs when the caller's block ends; an
//   exception it throws ends the process, as one from an async block does. Called on a
//   concurrent queue, or from code not running on the queue, it is a programming error
//   (assertCurrent below) and answers false.
// - after(seconds, block) queues the block once `seconds` have passed on the installed
//   clock (see Scheduler.h).
// - isCurrent() answers whether the calling code runs on the queue: in one of its blocks,
//   in a block of a queue that targets it, or in a sync block that such code waits for.
//   The main queue is also current on the main thread.
// - assertCurrent() is for code whose header says on which queue it runs: in debug and
//   sanitizer builds, called anywhere else, it prints the queue's label and aborts the
//   process, so a wrong thread fails loudly in tests instead of racing quietly. In other
//   builds it does nothing (a programming check, ProgrammingCheck.h).
//
// Queued blocks keep their queue alive. Blocks queued off the main queue count as
// pending work until they return (PendingWork.h); a serial queue's last block stops counting
// only once the queue's turn has ended, so once the process is quiescent every serial queue
// is free and a sync or runHereWhenIdle onto one from a global queue's thread runs there.

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Mutex.h"

namespace dispatch {

using Block = std::function<void()>;

enum class QueueKind { Serial, Concurrent };
enum class Priority { High, Default, Low, Background };

class Queue : public std::enable_shared_from_this<Queue> {
public:
    static std::shared_ptr<Queue> create(std::string label, QueueKind kind = QueueKind::Serial,
                                         Priority priority = Priority::Default);
    static std::shared_ptr<Queue> create(std::string label, QueueKind kind, std::shared_ptr<Queue> target);
    static std::shared_ptr<Queue> main();

    const std::string& label() const { return label_; }
    QueueKind kind() const { return kind_; }
    bool isSerial() const { return kind_ == QueueKind::Serial; }
    // Null for the main queue and the global queues.
    const std::shared_ptr<Queue>& target() const { return target_; }

    void async(Block block);
    void async(const void* mark, Block block);
    [[nodiscard]] bool runNextIfMarked(const void* mark);
    void sync(const Block& block);
    bool runHereWhenIdle(const Block& block);
    void after(double seconds, Block block);
    bool isCurrent() const;
    void assertCurrent() const;

    enum class Root { None, Main, Global };
    struct Passkey {
        explicit Passkey() = default;
    };
    Queue(Passkey, std::string label, QueueKind kind, std::shared_ptr<Queue> target, Root root, int priority);

private:
    friend bool drainMainQueue();
    friend bool mainQueueHasWork();
    friend void resetForTesting();  // dispatch/Testing.h: drops the main queue's blocks

    struct Item {
        Block block;
        bool userBlock = false;  // a caller's block (not a drain or a forwarding wrapper)
        bool counted = false;    // counts as pending work
        bool isSync = false;
        const void* mark = nullptr;  // async(mark, block)'s kind, for runNextIfMarked
        Block completion;            // runs after the block, its end hooks and its accounting
    };

    // sync's way for an idle serial queue (above); false, doing nothing, when it does not apply.
    // What the block throws is left in `error`.
    bool runInlineWhenIdle(const Block& block, std::exception_ptr& error);
    void enqueue(Item item);
    void execute(Item& item);
    // execute's two halves: the block with its end hooks, then its count as pending work and
    // its completion. A serial queue's drain ends its turn between the two when the block was
    // its last, so that once the process is quiescent no queue still seems busy.
    void runBlock(Item& item);
    static void settle(Item& item);
    void drain();
    // Queues a drain of this queue on its target, for the turn (draining_) the caller holds.
    void drainOnTarget();
    Item makeUserItem(Block block, bool isSync);

    const std::string label_;
    const QueueKind kind_;
    const std::shared_ptr<Queue> target_;
    const Root root_;
    const int priority_;

    Mutex mutex_;
    std::deque<Item> items_ GUARDED_BY(mutex_);  // serial queues only
    // A drain of this serial queue is queued on its target or running.
    bool draining_ GUARDED_BY(mutex_) = false;
};

std::shared_ptr<Queue> globalQueue(Priority priority = Priority::Default);

// Calls `hook` on the calling thread when the block it is running ends (after the block
// returns, before the next one starts). Answers false, and does nothing, when the thread
// is not running a queue's block.
bool deferToEndOfCurrentBlock(std::function<void()> hook);

// For the main run loop: who to wake when the main queue gets a block, and the drain.
void setMainQueueWakeUp(std::function<void()> wakeUp);
// Runs the blocks queued on the main queue when it starts (not those they queue), on
// the main thread; answers whether blocks are still waiting.
bool drainMainQueue();
bool mainQueueHasWork();

}  // namespace dispatch
