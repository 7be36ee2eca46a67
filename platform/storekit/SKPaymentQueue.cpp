/*
 * Keeps a mutex-guarded list of weakly held observers and passes transaction updates on to those
 * still alive. An update first takes a snapshot of strong references under the lock, then calls
 * the observers with the lock released, so they may call back into the queue.
 */
#include "platform/storekit/SKPaymentQueue.h"
#include "platform/dispatch/Mutex.h"

#include <algorithm>

namespace storekit {

std::shared_ptr<SKPaymentQueue> SKPaymentQueue::defaultQueue() {
    static const auto* queue = new std::shared_ptr<SKPaymentQueue>(std::make_shared<SKPaymentQueue>());
    return *queue;
}

void SKPaymentQueue::addTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer) {
    if (!observer) return;
    dispatch::MutexLock lock(mutex_);
    // Dead entries go first: a new observer may be allocated at a dead one's address and would
    // otherwise pass for already known.
    std::erase_if(observers_, [](const Entry& entry) { return entry.observer.expired(); });
    const bool known = std::any_of(observers_.begin(), observers_.end(),
                                   [&observer](const Entry& entry) { return entry.address == observer.get(); });
    if (!known) observers_.push_back({observer.get(), observer});
}

void SKPaymentQueue::removeTransactionObserver(const SKPaymentTransactionObserver* observer) {
    dispatch::MutexLock lock(mutex_);
    // Matched by address because an observer calling this from its destructor can no longer be
    // locked through its weak pointer.
    std::erase_if(observers_, [observer](const Entry& entry) { return entry.address == observer; });
}

std::vector<std::shared_ptr<SKPaymentTransactionObserver>> SKPaymentQueue::transactionObservers() const {
    std::vector<std::shared_ptr<SKPaymentTransactionObserver>> alive;
    dispatch::MutexLock lock(mutex_);
    for (const auto& entry : observers_) {
        if (auto observer = entry.observer.lock()) alive.push_back(std::move(observer));
    }
    return alive;
}

void SKPaymentQueue::updateTransactions(const SKPaymentTransactions& transactions) {
    // Holds the queue alive through the calls; it must be owned by a shared_ptr, or
    // shared_from_this throws.
    const auto self = shared_from_this();
    for (const auto& observer : transactionObservers()) observer->paymentQueue(self, transactions);
}

void SKPaymentQueue::resetForTesting() {
    auto queue = defaultQueue();
    dispatch::MutexLock lock(queue->mutex_);
    queue->observers_.clear();
}

}  // namespace storekit
