/*
 * Checks which observers hear of transaction updates, and in what order. The observers append to
 * one vector owned by the test, transactions are pushed through the default queue, and the vector
 * is compared with the expected entries. It is read straight after updateTransactions, so the test
 * relies on delivery having finished when that call returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/storekit/SKPaymentQueue.h"
#include "testing/AppFixture.h"

namespace vedtest::storekit {
namespace {

using ::storekit::SKPaymentQueue;
using ::storekit::SKPaymentTransaction;
using ::storekit::SKPaymentTransactionObserver;
using ::storekit::SKPaymentTransactions;
using ::storekit::SKPaymentTransactionState;

// Writes what it was told, with its own name, into a shared record.
class RecordingObserver : public SKPaymentTransactionObserver {
public:
    // The record is kept by reference, so the vector must outlive the observer. The test declares
    // it first, and locals are destroyed in reverse order.
    RecordingObserver(std::string name, std::vector<std::string>& record) : name_(std::move(name)), record_(record) {}
    void paymentQueue(const std::shared_ptr<SKPaymentQueue>& queue,
                      const SKPaymentTransactions& transactions) override {
        EXPECT_EQ(queue, SKPaymentQueue::defaultQueue());
        for (const auto& transaction : transactions)
            record_.push_back(name_ + ":" + transaction->payment.productIdentifier);
    }

private:
    const std::string name_;
    std::vector<std::string>& record_;
};

// Takes itself off the queue when it goes, as an observer may.
class SelfRemovingObserver : public RecordingObserver {
public:
    using RecordingObserver::RecordingObserver;
    // By the time a destructor runs, weak pointers to the object have expired and can no longer be
    // locked. Removal therefore has to work from the bare address.
    ~SelfRemovingObserver() override { SKPaymentQueue::defaultQueue()->removeTransactionObserver(this); }
};

// The observers read back just the product identifier, so the other fields do not affect the
// record.
std::shared_ptr<const SKPaymentTransaction> purchaseOf(const std::string& product) {
    auto transaction = std::make_shared<SKPaymentTransaction>();
    transaction->transactionState = SKPaymentTransactionState::Purchased;
    transaction->payment = {product, 2};
    transaction->transactionIdentifier = "T-" + product;
    return transaction;
}

class PaymentQueueTest : public AppFixture {};

// Two transactions for three observers give six entries. They are grouped by observer, so each one
// gets the whole batch before the next is told. Adding "first" again neither doubles its entries
// nor moves it behind "second".
TEST_F(PaymentQueueTest, ObserversAreToldInOrderOfAdditionWhileTheyLiveAndAreAdded) {
    std::vector<std::string> record;
    auto queue = SKPaymentQueue::defaultQueue();
    auto first = std::make_shared<RecordingObserver>("first", record);
    auto second = std::make_shared<RecordingObserver>("second", record);
    auto third = std::make_shared<SelfRemovingObserver>("third", record);
    queue->addTransactionObserver(first);
    queue->addTransactionObserver(second);
    queue->addTransactionObserver(first);  // once only
    queue->addTransactionObserver(third);
    queue->updateTransactions({purchaseOf("gems"), purchaseOf("coins")});
    EXPECT_EQ(record, (std::vector<std::string>{"first:gems", "first:coins", "second:gems", "second:coins",
                                                "third:gems", "third:coins"}));

    // Emptied so that a single late entry would show. The three observers now leave by three
    // routes: explicit removal, expiry, and removal from the destructor.
    record.clear();
    queue->removeTransactionObserver(first.get());
    // The test still owns "first" here, so its silence below comes from the removal and not from
    // expiry.
    queue->removeTransactionObserver(first.get());  // no longer there: nothing changes
    second.reset();                                 // held weakly: gone without removal
    third.reset();                                  // removes itself while it goes
    queue->updateTransactions({purchaseOf("gems")});
    EXPECT_TRUE(record.empty());
    // Checked apart from the record: an expired observer must not be listed either, even though it
    // could not have written anything.
    EXPECT_TRUE(queue->transactionObservers().empty());
}

}  // namespace
}  // namespace vedtest::storekit
