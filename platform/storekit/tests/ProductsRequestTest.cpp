/*
 * Runs products requests against the shared catalogue and checks what their delegates receive. The
 * delegate is called on the store's thread while the test waits on its own, so the answer is
 * guarded by a mutex and an atomic call count signals its arrival. ask() does the whole round
 * trip: make, start, wait for the delegate, then wait for pending work to drain. The last test
 * looks up the registered classes by name instead.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/storekit/SKProductsRequest.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest::storekit {
namespace {

using ::storekit::SKProduct;
using ::storekit::SKProductCatalogue;
using ::storekit::SKProductsRequest;
using ::storekit::SKProductsResponse;

// Records what the request told it, and on which thread.
class RecordingDelegate : public ::storekit::SKProductsRequestDelegate {
public:
    // Sets make the comparisons independent of order. They would also hide a repeated delivery,
    // which is why calls is counted separately.
    struct Answer {
        std::set<std::string> products, invalid;
        std::shared_ptr<const foundation::Error> error;
        bool onTestThread = false;
    };

    void productsRequest(const std::shared_ptr<SKProductsRequest>&, const SKProductsResponse& response) override {
        dispatch::MutexLock lock(mutex_);
        for (const auto& product : response.products) answer_.products.insert(product->productIdentifier);
        answer_.invalid.insert(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
        record();
    }
    void request(const std::shared_ptr<SKProductsRequest>&,
                 const std::shared_ptr<const foundation::Error>& failure) override {
        dispatch::MutexLock lock(mutex_);
        answer_.error = failure;
        record();
    }
    Answer answer() const {
        dispatch::MutexLock lock(mutex_);
        return answer_;
    }

    std::atomic<int> calls{0};

private:
    // Both callbacks call this last, with the lock held and the answer filled in. A waiter that
    // sees calls above zero and then calls answer() blocks until the lock is free, and so reads a
    // complete answer.
    void record() REQUIRES(mutex_) {
        answer_.onTestThread = std::this_thread::get_id() == testThread_;
        ++calls;
    }

    mutable dispatch::Mutex mutex_;
    Answer answer_ GUARDED_BY(mutex_);
    // Taken when the delegate is constructed, so the delegate must be made on the test's thread
    // for onTestThread to mean anything.
    const std::thread::id testThread_ = std::this_thread::get_id();
};

std::shared_ptr<SKProduct> productNamed(const std::string& identifier) {
    auto product = std::make_shared<SKProduct>();
    product->productIdentifier = identifier;
    return product;
}

class ProductsRequestTest : public AppFixture {
protected:
    // Starts a request for the identifiers and waits until its delegate has been told.
    std::shared_ptr<RecordingDelegate> ask(std::set<std::string> identifiers) {
        // The request holds its delegate weakly, so this local pointer is what keeps the delegate
        // alive until it has been told.
        auto delegate = std::make_shared<RecordingDelegate>();
        auto request = SKProductsRequest::initWithProductIdentifiers(std::move(identifiers));
        EXPECT_TRUE(request);
        // EXPECT_TRUE records a failure but carries on, so the null case has to leave here before
        // the request is used.
        if (!request) return delegate;
        request->setDelegate(delegate);
        request->start();
        request->start();  // once only
        request.reset();   // the store keeps it until it has answered
        // The first wait ends at the first callback. The second lets all pending work finish, so a
        // second delivery caused by the repeated start() would already be in calls when the test
        // checks it.
        EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return delegate->calls > 0; }, vedtest::kHangSeconds));
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        return delegate;
    }
};

TEST_F(ProductsRequestTest, TheCatalogueAnswersItsProductsAndTheRestAreInvalidOnceOnTheStoresThread) {
    auto& catalogue = SKProductCatalogue::shared();
    catalogue.addProduct(productNamed("gems"));
    catalogue.addProduct(productNamed("coins"));
    // "gems" is known and asked for, so it is a product; "shield" is unknown, so it is invalid.
    // "coins" is known but not asked for and appears in neither set.
    auto answered = ask({"gems", "shield"});
    auto answer = answered->answer();
    EXPECT_EQ(answer.products, (std::set<std::string>{"gems"}));
    EXPECT_EQ(answer.invalid, (std::set<std::string>{"shield"}));
    EXPECT_EQ(answered->calls, 1);
    EXPECT_FALSE(answer.onTestThread);

    // "gems" is still in the catalogue, so the empty product set below shows that the failure
    // takes precedence.
    catalogue.setFailure(std::make_shared<foundation::Error>("SKErrorDomain", 0));
    auto failed = ask({"gems"})->answer();
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain, "SKErrorDomain");
    EXPECT_TRUE(failed.products.empty());
    // Two ask() calls, each calling start() twice, count as two requests: the repeated starts
    // never reach the catalogue.
    EXPECT_EQ(catalogue.startedRequests(), 2);

    catalogue.setRefusesRequests(true);
    EXPECT_FALSE(SKProductsRequest::initWithProductIdentifiers({"gems"}));
}

TEST_F(ProductsRequestTest, ADelegateThatIsGoneIsNotTold) {
    SKProductCatalogue::shared().addProduct(productNamed("gems"));
    auto request = SKProductsRequest::initWithProductIdentifiers({"gems"});
    ASSERT_TRUE(request);
    // The temporary pointer is the only owner, so the delegate is destroyed at the end of this
    // statement, before start().
    request->setDelegate(std::make_shared<RecordingDelegate>());  // held weakly: gone at once
    request->start();
    EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    // The count shows that the request really ran and reached the catalogue, so the case does not
    // pass merely because nothing happened.
    EXPECT_EQ(SKProductCatalogue::shared().startedRequests(), 1);
}

TEST_F(ProductsRequestTest, TheProductClassesAreReachableByName) {
    auto discount = runtime::classNamed("SKProductDiscount");
    ASSERT_TRUE(discount);
    EXPECT_TRUE(discount->instancesRespondTo("price"));
    EXPECT_TRUE(discount->instancesRespondTo("paymentMode"));
    auto product = runtime::classNamed("SKProduct");
    ASSERT_TRUE(product);
    EXPECT_TRUE(product->instancesRespondTo("introductoryPrice"));
    // Asks an instance, where the checks above ask the class objects.
    EXPECT_TRUE(productNamed("gems")->respondsTo("introductoryPrice"));
}

}  // namespace
}  // namespace vedtest::storekit
