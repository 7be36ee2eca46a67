// The product cache and its requests against the store stand-in's catalogue: answers merged
// in order on the cache's queue, the replacement past 100 entries, failures passed on.

#include <gtest/gtest.h>

#include <atomic>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/reporters/DAVInAppPurchaseProductCache.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/storekit/SKProductsRequest.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using storekit::SKProductCatalogue;

// Drives the shared product cache, and the request class beneath it, against the store's
// catalogue. A test puts products on sale with sell, then request asks the cache, runs the main
// loop until the completion fires and returns the answer with a snapshot of the cache taken inside
// that completion. The snapshot shows that merging comes before the caller is told. Cache and
// catalogue are shared instances, so within a test each request builds on what the earlier ones
// left.
struct ProductsAnswer {
    std::optional<DAVProducts> products;
    std::optional<DAVProductIdentifiers> invalid;
    std::shared_ptr<const foundation::Error> error;
    bool onMainQueue = false;
    // What the cache held when the caller heard the answer.
    DAVProductIdentifiers cachedValid, cachedInvalid;
};

class DAVProductCacheTest : public MeasurementFixture {
protected:
    static void sell(const std::string& identifier) {
        auto product = std::make_shared<storekit::SKProduct>();
        product->productIdentifier = identifier;
        SKProductCatalogue::shared().addProduct(product);
    }
    // Asks the shared cache for the identifiers and waits for its completion on the main queue.
    static ProductsAnswer request(DAVProductIdentifiers identifiers) {
        auto cache = DAVInAppPurchaseProductCache::sharedInstance();
        // Held by shared_ptr because the completion could still fire after the wait below has
        // given up, when a local captured by reference would be gone.
        auto answer = std::make_shared<std::optional<ProductsAnswer>>();
        cache->requestProductsWithProductIdentifiers(
            std::move(identifiers), dispatch::Queue::main(), [answer, cache](auto products, auto invalid, auto error) {
                *answer = ProductsAnswer{products,
                                         invalid,
                                         error,
                                         dispatch::Queue::main()->isCurrent(),
                                         cache->validProductIdentifiersForTesting(),
                                         cache->invalidProductIdentifiers()};
            });
        // Running out of time fails the test but does not stop it: the caller then gets an empty
        // answer, which is why tests assert products or error before they dereference them.
        EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return answer->has_value(); }, vedtest::kHangSeconds));
        return answer->value_or(ProductsAnswer{});
    }
    // Numbers start at 0, so named("valid", 60) gives valid0 to valid59.
    static DAVProductIdentifiers named(const char* prefix, int count) {
        DAVProductIdentifiers identifiers;
        for (int n = 0; n < count; ++n) identifiers.insert(prefix + std::to_string(n));
        return identifiers;
    }
};

TEST_F(DAVProductCacheTest, AnswersAreMergedSoThatAnIdentifierIsValidOrInvalidAsTheLastAnswerSaid) {
    sell("gems");
    auto first = request({"gems", "shield"});
    ASSERT_TRUE(first.products && first.invalid);
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(first.onMainQueue);
    EXPECT_EQ(first.products->count("gems"), 1u);
    EXPECT_EQ(*first.invalid, (DAVProductIdentifiers{"shield"}));
    EXPECT_EQ(first.cachedValid, (DAVProductIdentifiers{"gems"})) << "merged before the caller hears it";
    EXPECT_EQ(first.cachedInvalid, (DAVProductIdentifiers{"shield"}));
    auto cache = DAVInAppPurchaseProductCache::sharedInstance();
    EXPECT_EQ(cache->cachedProductForProductIdentifier("gems")->productIdentifier, "gems");
    EXPECT_FALSE(cache->cachedProductForProductIdentifier("shield"));

    // The shield comes into the store: invalid moves to valid. The gems leave it: the other way.
    sell("shield");
    // The reset empties the catalogue, which is how the gems are withdrawn here. It takes the
    // shield with it, so the shield has to be sold again before the next request.
    SKProductCatalogue::resetForTesting();
    sell("shield");
    auto second = request({"gems", "shield"});
    EXPECT_EQ(second.cachedValid, (DAVProductIdentifiers{"shield"}));
    EXPECT_EQ(second.cachedInvalid, (DAVProductIdentifiers{"gems"}));
    EXPECT_FALSE(cache->cachedProductForProductIdentifier("gems"));
    EXPECT_EQ(SKProductCatalogue::shared().startedRequests(), 1) << "the store's count started over";
}

TEST_F(DAVProductCacheTest, PastOneHundredEntriesOnlyTheLatestAnswerIsKept) {
    for (const auto& identifier : named("valid", 60)) sell(identifier);
    // The two name sets are disjoint, so 60 valid and 40 invalid identifiers make exactly 100
    // entries, the largest number that is still kept.
    auto hundred = named("valid", 60);
    hundred.merge(named("invalid", 40));
    auto full = request(hundred);
    EXPECT_EQ(full.cachedValid.size() + full.cachedInvalid.size(), 100u) << "100 are kept";
    sell("new");
    // One more identifier would make 101 entries. The cache then holds this answer alone instead
    // of dropping single old entries.
    auto replaced = request({"new"});
    EXPECT_EQ(replaced.cachedValid, (DAVProductIdentifiers{"new"}));
    EXPECT_TRUE(replaced.cachedInvalid.empty());
    // valid1 is still on sale in the catalogue, so its absence comes from the cache and not from
    // the store.
    EXPECT_FALSE(DAVInAppPurchaseProductCache::sharedInstance()->cachedProductForProductIdentifier("valid1"));
}

TEST_F(DAVProductCacheTest, FailuresReachTheCallerAndLeaveTheCacheAsItWas) {
    // A first successful request puts the gems in the cache, so that there is something a failure
    // could disturb.
    sell("gems");
    (void)request({"gems"});
    SKProductCatalogue::shared().setFailure(std::make_shared<foundation::Error>("SKErrorDomain", 2));
    auto failed = request({"shield"});
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->code, 2);
    EXPECT_FALSE(failed.products || failed.invalid);
    // The shield has not joined the valid identifiers, and the gems have not left them.
    EXPECT_EQ(failed.cachedValid, (DAVProductIdentifiers{"gems"}));

    // A request the store does not make: code 1 of the measurement domain.
    SKProductCatalogue::shared().setRefusesRequests(true);
    // The failure set earlier is not cleared here, so domain and code are what tell a refused
    // request from a failed one.
    auto unmade = request({"shield"});
    ASSERT_TRUE(unmade.error);
    EXPECT_EQ(unmade.error->domain, kDAVErrorDomain);
    EXPECT_EQ(unmade.error->code, 1);
    EXPECT_EQ(unmade.error->localizedDescription(), "Invalid product identifiers.");
    EXPECT_TRUE(unmade.onMainQueue);
}

TEST_F(DAVProductCacheTest, AResponseProductWithoutIdentifierIsLeftOut) {
    sell("");
    sell("gems");
    auto answer = request({"", "gems"});
    ASSERT_TRUE(answer.products);
    // Two products were on sale and two identifiers asked for, but one product remains in the
    // answer.
    EXPECT_EQ(answer.products->size(), 1u);
    EXPECT_EQ(answer.products->count("gems"), 1u);
}

TEST_F(DAVProductCacheTest, NoQueueOrNoCompletionDoesNothingAtAll) {
    sell("gems");
    std::atomic<int> called{0};
    auto count = [&called](auto, auto, auto) { ++called; };
    auto cache = DAVInAppPurchaseProductCache::sharedInstance();
    // Four calls follow, through the cache and directly through the request class, each lacking
    // either the queue or the completion.
    cache->requestProductsWithProductIdentifiers({"gems"}, nullptr, count);
    cache->requestProductsWithProductIdentifiers({"gems"}, dispatch::Queue::main(), nullptr);
    DAVProductsRequest::requestProductsWithProductIdentifiers({"gems"}, nullptr, count);
    SKProductCatalogue::shared().setRefusesRequests(true);
    DAVProductsRequest::requestProductsWithProductIdentifiers({"gems"}, nullptr, count);  // not even the error
    // Proving that nothing happens needs the queues drained first; otherwise a late completion
    // would arrive after the check and go unseen.
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    settle();
    EXPECT_EQ(called, 0);
    EXPECT_EQ(SKProductCatalogue::shared().startedRequests(), 0);
}

TEST_F(DAVProductCacheTest, AFinishedRequestIgnoresLaterStoreCallbacks) {
    sell("gems");
    auto request = DAVProductsRequest::initWithProductIdentifiers({"gems"});
    ASSERT_TRUE(request);
    std::atomic<int> called{0};
    request->requestWithQueue(dispatch::Queue::main(), [&called](auto, auto, auto) { ++called; });
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return called > 0; }, vedtest::kHangSeconds));
    // The request has already answered, so both kinds of late callback, a response and an error,
    // are delivered to it by hand. The count must stay at 1.
    request->productsRequest(nullptr, storekit::SKProductsResponse{});
    request->request(nullptr, std::make_shared<foundation::Error>("SKErrorDomain", 0));
    settle();
    EXPECT_EQ(called, 1);
}

}  // namespace
}  // namespace vedtest::measurement
