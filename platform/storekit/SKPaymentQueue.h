#pragma once
// storekit::SKPaymentQueue: the store's queue of the app's payments, which tells its
// transaction observers each time transactions change.
//
// - defaultQueue(): the one queue of the process (never destroyed).
// - addTransactionObserver(observer): held weakly, so an observer that goes away is simply
//   no longer told (it need not remove itself first); adding one twice keeps one entry.
//   removeTransactionObserver(observer): from then on it is not told; an observer that was
//   never added changes nothing. An observer may remove itself from its destructor.
// - updateTransactions(transactions): the store's side, driven by a person or a test:
//   every observer alive is told paymentQueue(queue, transactions), in the order they were
//   added, on the calling thread (the platform calls them on the main thread). An observer
//   added or removed while others are told takes effect from the next update.
//
// Safe from any thread; observers are called without the queue's lock held.

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/storekit/SKPaymentTransaction.h"

namespace storekit {

class SKPaymentQueue;

class SKPaymentTransactionObserver {
public:
    virtual ~SKPaymentTransactionObserver() = default;
    // paymentQueue:updatedTransactions:
    virtual void paymentQueue(const std::shared_ptr<SKPaymentQueue>& queue,
                              const SKPaymentTransactions& transactions) = 0;
};

class SKPaymentQueue : public std::enable_shared_from_this<SKPaymentQueue> {
public:
    static std::shared_ptr<SKPaymentQueue> defaultQueue();

    void addTransactionObserver(const std::shared_ptr<SKPaymentTransactionObserver>& observer);
    void removeTransactionObserver(const SKPaymentTransactionObserver* observer);
    // The observers alive, in the order they were added.
    std::vector<std::shared_ptr<SKPaymentTransactionObserver>> transactionObservers() const;

    void updateTransactions(const SKPaymentTransactions& transactions);

    // The default queue without observers (part of storekit's registered reset).
    static void resetForTesting();

private:
    struct Entry {
        const SKPaymentTransactionObserver* address;  // identifies the entry once the observer is gone
        std::weak_ptr<SKPaymentTransactionObserver> observer;
    };
    mutable dispatch::Mutex mutex_;
    std::vector<Entry> observers_ GUARDED_BY(mutex_);
};

}  // namespace storekit
