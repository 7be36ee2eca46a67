#include "measurement/engine/DAVIntakeProgress.h"

#include <algorithm>

namespace {

// A file is left for a new one once it holds this much and everything in it is settled.
constexpr uint64_t kRotateBytes = 1 << 20;

}  // namespace

void DAVIntakeProgress::handed(std::optional<Position> position) {
    if (!position || *position <= handed_) return;
    handedBefore_ = handed_;
    handed_ = *position;
}

bool DAVIntakeProgress::writeIfMoved(DAVIntakePositionTable& table, foundation::Error* error) {
    if (owesRetry() || handed_ <= durable_) return true;
    return writeReached(table, handed_, error);
}

bool DAVIntakeProgress::writeReached(DAVIntakePositionTable& table, Position reached, foundation::Error* error) {
    auto log = DAVIntakeLog::shared();
    const Position kept = log ? log->storedForm(reached) : reached;
    // A write that fails is rolled back with its transaction: what it held is owed again.
    writing_ = reached;
    return table.setPosition({kept.generation, kept.offset}, error);
}

void DAVIntakeProgress::committed(bool kept) {
    auto written = std::exchange(writing_, std::nullopt);
    if (!kept) {
        // Rolled back, or never begun (its BEGIN failed): the records handed and not settled
        // are owed, whether or not it got as far as writing their position.
        if (written || handed_ > durable_) retryOwed_ = true;
        return;
    }
    if (!written) return;
    durable_ = std::max(durable_, *written);
    forgetSettledSkips();
    if (durable_ >= handed_) retryOwed_ = false;
    if (auto log = DAVIntakeLog::shared()) {
        log->keepCount();
        log->rotateIfConsumed(durable_, kRotateBytes);
    }
}

void DAVIntakeProgress::transactionEnded(DAVDatabase& database, bool kept) {
    if (!kept) {
        committed(false);
        return;
    }
    // At once outside a group; within one, dropped with the rest when its END fails, whose
    // run then finds the position unwritten and owes the records again.
    database.afterCommit([this] { committed(true); });
}

void DAVIntakeProgress::droppedWithoutStorage() {
    // Records handed before it and not yet settled (a commit that failed) must stay in the log.
    if (handedBefore_ > durable_ || handed_ <= durable_) return;
    settle(handed_);
}

void DAVIntakeProgress::setEarlierLogsOwed(bool owed) {
    earlierLogsOwed_ = owed;
    if (!owed && handed_ > durable_) retryOwed_ = true;
}

void DAVIntakeProgress::skipped(bool passedOver) {
    if (handed_ <= durable_) return;
    skipped_.push_back(handed_);
    if (passedOver) passedOver_.push_back(handed_);
}

std::optional<DAVIntakeProgress::Position> DAVIntakeProgress::passedOverAfter(Position position) const {
    const auto after = std::upper_bound(passedOver_.begin(), passedOver_.end(), position);
    if (after == passedOver_.end()) return std::nullopt;
    return *after;
}

bool DAVIntakeProgress::wasSkipped(Position position) const {
    return std::binary_search(skipped_.begin(), skipped_.end(), position);
}

void DAVIntakeProgress::cut() {
    // Settled in the database is not enough: the wipe-out's new database holds no position.
    settle(handed_);
}

void DAVIntakeProgress::settleAlone(Position position) {
    handed(position);
    settle(position);
}

void DAVIntakeProgress::processEnds() {
    if (auto log = DAVIntakeLog::shared()) log->rotateIfConsumed(durable_, 0);
}

void DAVIntakeProgress::settle(Position position) {
    if (auto log = DAVIntakeLog::shared()) log->setFloor(position);
    durable_ = std::max(durable_, position);
    forgetSettledSkips();
    if (durable_ >= handed_) retryOwed_ = false;
}

void DAVIntakeProgress::forgetSettledSkips() {
    std::erase_if(skipped_, [this](const Position& position) { return position <= durable_; });
    std::erase_if(passedOver_, [this](const Position& position) { return position <= durable_; });
}
