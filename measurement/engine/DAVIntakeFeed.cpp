/*
 * Blocks and stretches of the log wait in one queue, which a single pump drains on the serial
 * queue, running each block and reading each run in batches. The pump ends when nothing is due or
 * the window is full; new work or a report of a finished batch starts it again. The mutex is let
 * go while blocks run, the log is read and records are handed on.
 */
#include "measurement/engine/DAVIntakeFeed.h"

#include <algorithm>

#include "measurement/foundation/DAVMeasurementMonitor.h"

// A stretch of the log: the records after `next` up to `end`, `calls` of them in all, `handed`
// of them read back so far. Its fields are the feed's, under its mutex.
struct DAVIntakeFeed::Run {
    Position next;
    Position end;
    int64_t calls = 1;
    int64_t handed = 0;
};

DAVIntakeFeed::DAVIntakeFeed(std::shared_ptr<dispatch::Queue> serialQueue, TakeRecord take, AfterHanded afterHanded,
                             PassOver passOver)
    : serialQueue_(std::move(serialQueue)), take_(std::move(take)), afterHanded_(std::move(afterHanded)),
      passOver_(std::move(passOver)) {}

// Three calls in a row give one run with `calls` 3: the first caller gets the run to pass on, the
// other two get null and only move its end.
std::shared_ptr<DAVIntakeFeed::Run> DAVIntakeFeed::logged(Position start, Position end) {
    dispatch::MutexLock lock(mutex_);
    if (open_) {
        open_->end = end;
        open_->calls += 1;
        return nullptr;
    }
    open_ = std::make_shared<Run>(Run{start, end});
    return open_;
}

void DAVIntakeFeed::closeRun() {
    dispatch::MutexLock lock(mutex_);
    open_ = nullptr;
}

void DAVIntakeFeed::arrive(std::shared_ptr<Run> run) {
    dispatch::MutexLock lock(mutex_);
    due_.push_back(std::move(run));
    startPumpIfDue();
}

void DAVIntakeFeed::runInTurn(dispatch::Block block) {
    dispatch::MutexLock lock(mutex_);
    // An empty queue is not enough: a block sent straight while the pump runs would land behind
    // it, and work added to the queue afterwards would run first.
    if (!pumping_ && due_.empty()) {
        serialQueue_->async(std::move(block));  // under the lock: nothing due later overtakes it
        return;
    }
    due_.push_back(std::move(block));
    startPumpIfDue();
}

void DAVIntakeFeed::startPumpIfDue() {
    if (pumping_ || due_.empty()) return;
    pumping_ = true;
    serialQueue_->async([this] { pump(); });
}

void DAVIntakeFeed::pump() {
    for (;;) {
        dispatch::Block block;
        std::shared_ptr<Run> run;
        Position from, to;
        size_t most = 0;
        uint64_t epoch = 0;
        {
            dispatch::MutexLock lock(mutex_);
            if (due_.empty()) {
                pumping_ = false;
                return;
            }
            if (auto* front = std::get_if<dispatch::Block>(&due_.front())) {
                block = std::move(*front);
                due_.pop_front();
            } else {
                // Unlike a block, a run stays at the front until it is read to its end, which
                // keeps later work behind it across batches and pauses.
                run = std::get<std::shared_ptr<Run>>(due_.front());
                if (run->next >= run->end) {
                    if (open_ == run) open_ = nullptr;  // the calls logged from now on make a new run
                    due_.pop_front();
                    continue;
                }
                if (held_ >= kWindowRecords) {
                    pumping_ = false;  // the worker queue's next report starts it again
                    return;
                }
                from = run->next;
                to = run->end;
                // With 224 of 256 records held, the batch is 32, not 64.
                most = std::min(kBatchRecords, kWindowRecords - held_);
                epoch = epoch_;
            }
        }
        if (block) {
            block();
            continue;
        }
        auto log = DAVIntakeLog::shared();
        auto records = log ? log->recordsAfter(from, most, to) : std::vector<DAVIntakeLog::Record>();
        {
            dispatch::MutexLock lock(mutex_);
            // `pumping_` is left alone here, since after a reset it may already stand for a newer
            // pump.
            if (epoch != epoch_) return;  // reset meanwhile: what was due is gone
            if (records.empty()) {
                DAVMeasurementMonitor()->logWithLevel(
                    1, 23207, "Data loss. Intake log unreadable; logged calls dropped. Count",
                    foundation::Value(std::max<int64_t>(run->calls - run->handed, 1)));
                // `to`, not the run's present end: calls logged during the read lie beyond it and
                // are still to be read.
                run->next = to;
                run->handed = run->calls;
            } else {
                run->next = records.back().end;
                run->handed += int64_t(records.size());
                // Counted before the records are handed on, because the report that releases them
                // may run at once.
                held_ += records.size();
                mostHeld_ = std::max(mostHeld_, held_);
                // Read on past a stretch that could not be read: at the run's end, what it did not
                // give is what the stretch held.
                if (run->next >= run->end && run->handed < run->calls) {
                    DAVMeasurementMonitor()->logWithLevel(
                        1, 23207, "Data loss. Intake log unreadable; logged calls dropped. Count",
                        foundation::Value(run->calls - run->handed));
                    // If 10 calls gave 7 records, 3 are reported; setting `handed` to 10 keeps a
                    // run that grows later from reporting them again.
                    run->handed = run->calls;
                }
            }
        }
        if (records.empty()) {
            passOver_(to);
            continue;
        }
        for (const auto& record : records) take_(record);
        afterHanded_([this, epoch, count = records.size()] { released(epoch, count); });
    }
}

void DAVIntakeFeed::released(uint64_t epoch, size_t count) {
    dispatch::MutexLock lock(mutex_);
    if (epoch != epoch_) return;
    held_ -= std::min(held_, count);
    startPumpIfDue();
}

DAVIntakeFeed::Held DAVIntakeFeed::heldForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return {held_, mostHeld_};
}

void DAVIntakeFeed::resetForTesting() {
    dispatch::MutexLock lock(mutex_);
    due_.clear();
    open_ = nullptr;
    pumping_ = false;
    held_ = mostHeld_ = 0;
    ++epoch_;
}
