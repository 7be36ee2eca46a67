/*
 * Holds fetched store products and rejected identifiers in two collections that are read and
 * changed on one serial queue. Lookups enter that queue synchronously and leave with copies. A
 * store request is told to answer on the same queue, so its merge needs no lock, and the caller is
 * then called back on a queue of its own.
 */
#include "measurement/reporters/DAVInAppPurchaseProductCache.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"

namespace {

// Never destroyed: purchase reporting may ask while the process exits.
foundation::SharedInstance<DAVInAppPurchaseProductCache>& sharedProductCache() {
    static foundation::NeverDestroyed<foundation::SharedInstance<DAVInAppPurchaseProductCache>> shared;
    return *shared;
}

}  // namespace

DAVInAppPurchaseProductCache::DAVInAppPurchaseProductCache()
    : lockQueue_(dispatch::Queue::create("com.vazuru.doz.measurement.iap-cache")) {}

std::shared_ptr<DAVInAppPurchaseProductCache> DAVInAppPurchaseProductCache::sharedInstance() {
    return sharedProductCache().get([] { return std::make_shared<DAVInAppPurchaseProductCache>(); });
}

void DAVInAppPurchaseProductCache::resetForTesting() { sharedProductCache().release(); }

std::shared_ptr<const storekit::SKProduct> DAVInAppPurchaseProductCache::cachedProductForProductIdentifier(
    const std::string& identifier) {
    std::shared_ptr<const storekit::SKProduct> product;
    lockQueue_->sync([&] {
        auto found = validProducts_.find(identifier);
        // Copying the shared pointer keeps the product alive for the caller even if a later merge
        // drops it from the map.
        if (found != validProducts_.end()) product = found->second;
    });
    return product;
}

DAVProductIdentifiers DAVInAppPurchaseProductCache::validProductIdentifiersForTesting() {
    DAVProductIdentifiers identifiers;
    lockQueue_->sync([&] {
        for (const auto& entry : validProducts_) identifiers.insert(entry.first);
    });
    return identifiers;
}

DAVProductIdentifiers DAVInAppPurchaseProductCache::invalidProductIdentifiers() {
    DAVProductIdentifiers identifiers;
    lockQueue_->sync([&] { identifiers = invalidProductIdentifiers_; });
    return identifiers;
}

void DAVInAppPurchaseProductCache::requestProductsWithProductIdentifiers(DAVProductIdentifiers identifiers,
                                                                         std::shared_ptr<dispatch::Queue> queue,
                                                                         DAVProductsCompletion completion) {
    if (!queue || !completion) return;
    // The cache outlives its requests in production; a test's reset may drop it earlier.
    DAVProductsRequest::requestProductsWithProductIdentifiers(
        std::move(identifiers), lockQueue_,
        [weakSelf = weak_from_this(), queue, completion = std::move(completion)](auto products, auto invalid,
                                                                                 auto error) {
            // Runs on lockQueue_, which was handed to the request as its answer queue. The merge
            // comes before the dispatch below so that a completion looking up products finds them.
            // If the cache is gone, only the merge is skipped and the caller still gets its
            // answer.
            if (auto self = weakSelf.lock()) self->mergeOnLockQueue(products, invalid);
            // Calling the completion directly would run it on lockQueue_, where any synchronous
            // lookup it makes would wait on itself.
            queue->async([completion, products, invalid, error] { completion(products, invalid, error); });
        });
}

void DAVInAppPurchaseProductCache::mergeOnLockQueue(const std::optional<DAVProducts>& products,
                                                    const std::optional<DAVProductIdentifiers>& invalid) {
    lockQueue_->assertCurrent();
    if (products) {
        for (const auto& [identifier, product] : *products) validProducts_[identifier] = product;
    }
    if (invalid) {
        for (const auto& identifier : *invalid) validProducts_.erase(identifier);
        invalidProductIdentifiers_.insert(invalid->begin(), invalid->end());
    }
    // Comes after the invalid step on purpose: an identifier that one answer lists both ways has
    // by now left the products, and here it leaves the invalid set too, so it ends up in neither.
    if (products) {
        for (const auto& entry : *products) invalidProductIdentifiers_.erase(entry.first);
    }
    // Exactly 100 entries are kept. With 98 held and 3 new ones the sum is 101, so everything
    // older goes and the answer's 3 remain. A list the answer lacks leaves its collection empty.
    if (validProducts_.size() + invalidProductIdentifiers_.size() > kMaximumEntries) {
        validProducts_ = products.value_or(DAVProducts());
        invalidProductIdentifiers_ = invalid.value_or(DAVProductIdentifiers());
    }
}
