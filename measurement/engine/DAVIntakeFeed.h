#pragma once
// DAVIntakeFeed: the way logged calls take from the analytics layer's gate to the engine, in
// bounded memory. A call whose record the intake log (DAVIntakeLog.h) took travels as its
// place in the log only: consecutive such calls make one run (a stretch of the log) that goes
// through the gate once. On "DAVAnalyticsQueue" the feed reads a run's records back from the
// log, kBatchRecords at a time, and hands each to the layer's decision step, which hands the
// engine its work; a batch stays held until the engine's worker queue has reached it (a block
// queued there behind the batch says so), and no more than kWindowRecords records are held at
// once. So a burst of any size waits in the log, not in memory: the feed holds at most
// kWindowRecords records (each at most DAVIntakeLog::kMostRecordBytes) however far behind the
// worker queue is.
//
// Order: whatever else is due on "DAVAnalyticsQueue" after a logged call (work put through the
// gate, or dispatched there straight) waits behind it in the feed, so the work of calls keeps
// their order; a run takes in the calls logged after it started only until other work was
// queued (closeRun), after which a new run starts.
//
// A run whose records cannot be read back (the file damaged under a live process, or a read
// that still fails once read again, DAVIntakeLogReader.h: the log reads through the descriptor it
// holds, so a file removed or made unreadable costs nothing) reads on at the next record found past
// the bytes that cannot be read, and the records from there on go on. What a stretch held is
// counted in calls, by the run's count of its calls, with one line (23207) once the run's end is
// read; where nothing more of the run is read, the feed hands the engine the run's end to pass over
// (PassOver), in turn: once its position is committed, the next start counts none of them again
// (DAVIntakeLog.h).
//
// Threads: logged and closeRun under the layer's intake lock, which keeps the gate's order of
// what the caller queues; arrive and runInTurn from any thread. The records are read and handed
// on "DAVAnalyticsQueue"; the reports that free the window come from the engine's worker queue.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <variant>

#include "measurement/engine/DAVIntakeLog.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"

// The mark of the engine's worker-queue blocks that bring logged work (DAVScheduler's kinds):
// the engine takes a row of them into one commit, the feed's reports among them.
inline constexpr char kDAVLoggedWorkKind = 0;

class DAVIntakeFeed {
public:
    static constexpr size_t kBatchRecords = 64;
    static constexpr size_t kWindowRecords = 4 * kBatchRecords;

    using Position = DAVIntakeLog::Position;
    struct Run;
    // The decision step of one record, on the serial queue.
    using TakeRecord = std::function<void(const DAVIntakeLog::Record& record)>;
    // Runs the block once the engine has reached what was handed to it before (at once when
    // there is no engine), from any thread.
    using AfterHanded = std::function<void(dispatch::Block block)>;
    // The engine settles the log up to the end of a stretch that was counted lost, on the serial
    // queue.
    using PassOver = std::function<void(Position end)>;

    DAVIntakeFeed(std::shared_ptr<dispatch::Queue> serialQueue, TakeRecord take, AfterHanded afterHanded,
                  PassOver passOver);

    // A record the log took, from `start` to `end`: it joins the open run (null), or starts a
    // new one, which the caller puts through the gate to arrive.
    [[nodiscard]] std::shared_ptr<Run> logged(Position start, Position end) EXCLUDES(mutex_);
    // Other work is queued behind the calls logged so far: the next one starts a new run.
    void closeRun() EXCLUDES(mutex_);
    // The run's records are due, after whatever was due before.
    void arrive(std::shared_ptr<Run> run) EXCLUDES(mutex_);
    // The block is due on the serial queue, after whatever was due before.
    void runInTurn(dispatch::Block block) EXCLUDES(mutex_);

    // Records read from the log and not yet reached by the worker queue: now, and the most so
    // far. Test-only, as is reset (everything due is dropped, as the layer's reset drops it).
    struct Held {
        size_t now = 0;
        size_t most = 0;
    };
    Held heldForTesting() const EXCLUDES(mutex_);
    void resetForTesting() EXCLUDES(mutex_);

private:
    using Item = std::variant<dispatch::Block, std::shared_ptr<Run>>;
    void pump() EXCLUDES(mutex_);
    void startPumpIfDue() REQUIRES(mutex_);
    void released(uint64_t epoch, size_t count) EXCLUDES(mutex_);

    const std::shared_ptr<dispatch::Queue> serialQueue_;
    const TakeRecord take_;
    const AfterHanded afterHanded_;
    const PassOver passOver_;
    mutable dispatch::Mutex mutex_;
    std::deque<Item> due_ GUARDED_BY(mutex_);
    std::shared_ptr<Run> open_ GUARDED_BY(mutex_);
    bool pumping_ GUARDED_BY(mutex_) = false;  // a pump is queued or running
    size_t held_ GUARDED_BY(mutex_) = 0;
    size_t mostHeld_ GUARDED_BY(mutex_) = 0;
    uint64_t epoch_ GUARDED_BY(mutex_) = 0;  // a reset makes the reports of earlier batches stale
};
