/*
 * Feeds batches of store transactions to the engine's purchase filter and checks which products
 * come back, which fingerprints are left in purchase_transactions and which codes are logged. The
 * fixture installs a process-wide fingerprint hook before it starts the engine, so the engine runs
 * with that hook from the start. Tests go through filter(), which turns the filter's asynchronous
 * callback into a plain return value by spinning the main run loop. State carries over between
 * calls within one test, so a second batch meets the fingerprints recorded by the first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"
#include "measurement/engine/tests/EngineFixture.h"

namespace vedtest::measurement {
namespace {

using storekit::SKPaymentTransactionState;

// An engine with a fingerprint installed: a transaction's identifier, nothing without one.
class DAVPurchaseFilterTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        // Registering returns the hook that was in place before; it is kept so that TearDown can
        // put it back for later tests.
        previousFingerprint_ = DAVRegisterTransactionFingerprint(
            [](const storekit::SKPaymentTransaction& transaction) { return transaction.transactionIdentifier; });
        start();
    }
    void TearDown() override {
        DAVRegisterTransactionFingerprint(previousFingerprint_);
        EngineFixture::TearDown();
    }

    // The identifier is optional so that a test can tell an empty one ("") from an absent one
    // ({}).
    static std::shared_ptr<const storekit::SKPaymentTransaction> transaction(const char* product,
                                                                             SKPaymentTransactionState state,
                                                                             std::optional<std::string> identifier) {
        auto made = std::make_shared<storekit::SKPaymentTransaction>();
        made->transactionState = state;
        made->payment.productIdentifier = product;
        made->transactionIdentifier = std::move(identifier);
        return made;
    }
    // The products of what the filter kept, in order; the callback must not run on the
    // worker queue.
    std::vector<std::string> filter(const storekit::SKPaymentTransactions& transactions) {
        // The result and the flag are shared with the callback by value, so a callback that
        // arrives after the wait has given up still writes to live memory.
        auto result = std::make_shared<std::vector<std::string>>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto worker = engine_->scheduler()->workerQueue();
        engine_->filterPurchaseTransactions(transactions, [result, done, worker](storekit::SKPaymentTransactions kept) {
            EXPECT_FALSE(worker->isCurrent());
            // The products are appended before the flag is set; the waiting thread reads them once
            // it has seen the flag.
            for (const auto& purchase : kept) result->push_back(purchase->payment.productIdentifier);
            *done = true;
        });
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. After a timeout the list collected so far is returned.
        EXPECT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        settle();
        return *result;
    }

    DAVTransactionFingerprintHook previousFingerprint_;
};

using Products = std::vector<std::string>;

TEST_F(DAVPurchaseFilterTest, APurchaseIsReportedOnceAndOnlyPurchasedOnesGoOn) {
    const storekit::SKPaymentTransactions first{
        transaction("gold", SKPaymentTransactionState::Purchased, "t1"),
        transaction("failed", SKPaymentTransactionState::Failed, "t2"),
        transaction("restored", SKPaymentTransactionState::Restored, "t3"),
        transaction("silver", SKPaymentTransactionState::Purchased, "t4"),
    };
    EXPECT_EQ(filter(first), (Products{"gold", "silver"}));
    // "gold again" carries t1, which the first batch recorded, so it is dropped although its
    // product differs: the identifier decides, not the product.
    EXPECT_EQ(filter({transaction("gold again", SKPaymentTransactionState::Purchased, "t1"),
                      transaction("bronze", SKPaymentTransactionState::Purchased, "t5")}),
              Products{"bronze"});
    EXPECT_EQ(logged("I-ZUD023141"), 1u);
    // Just the purchased transactions leave a fingerprint; the failed t2 and the restored t3 were
    // dropped without being recorded.
    EXPECT_EQ(sql("SELECT fingerprint FROM purchase_transactions ORDER BY rowid;"), "t1\nt4\nt5\n");
}

TEST_F(DAVPurchaseFilterTest, WithDeDuplicationOffEveryTransactionGoesOnUnchecked) {
    takeSettings({{"measurement.upload.dedupe_purchases_enabled", "0"}});
    const storekit::SKPaymentTransactions transactions{
        transaction("gold", SKPaymentTransactionState::Purchased, "t1"),
        transaction("failed", SKPaymentTransactionState::Failed, "t2"),
        transaction("restored", SKPaymentTransactionState::Restored, "t3"),
    };
    EXPECT_EQ(filter(transactions), (Products{"gold", "failed", "restored"}));
    // The same batch passes whole a second time, since the first pass neither checked nor recorded
    // anything.
    EXPECT_EQ(filter(transactions), (Products{"gold", "failed", "restored"}));
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
}

TEST_F(DAVPurchaseFilterTest, APurchaseThatCannotBeCheckedIsReportedRatherThanLost) {
    // Without a fingerprint: kept unchecked, every time.
    const storekit::SKPaymentTransactions unmarked{transaction("gold", SKPaymentTransactionState::Purchased, ""),
                                                   transaction("silver", SKPaymentTransactionState::Purchased, {})};
    EXPECT_EQ(filter(unmarked), (Products{"gold", "silver"}));
    EXPECT_EQ(filter(unmarked), (Products{"gold", "silver"}));
    // Two transactions in two passes give four reports: the empty and the absent identifier count
    // alike.
    EXPECT_EQ(logged("I-ZUD023139"), 4u);
    // A store that cannot record fingerprints: kept, every time.
    sql("DROP TABLE purchase_transactions;");
    const storekit::SKPaymentTransactions marked{transaction("bronze", SKPaymentTransactionState::Purchased, "t1")};
    EXPECT_EQ(filter(marked), Products{"bronze"});
    EXPECT_EQ(filter(marked), Products{"bronze"});
    EXPECT_EQ(logged("I-ZUD023140"), 2u);
    // The duplicate code from the first test stays silent: a purchase that could not be checked is
    // not treated as a repeat.
    EXPECT_EQ(logged("I-ZUD023141"), 0u);
}

}  // namespace
}  // namespace vedtest::measurement
