#pragma once
// DAVInAppPurchaseProductCache: the store products fetched so far, for the life of the
// process (nothing is persisted). One instance, sharedInstance(), created once.
//
// Both collections (the valid products by identifier, the identifiers the store called
// invalid) live on the serial queue "com.vazuru.doz.measurement.iap-cache":
// - cachedProductForProductIdentifier(identifier): a synchronous read there; it never
//   starts a request, and must not be called from a block already on that queue.
// - requestProductsWithProductIdentifiers(identifiers, queue, completion): with a null
//   queue or an empty completion nothing happens. Otherwise a DAVProductsRequest whose
//   completion runs on the cache's queue merges the answer, in order: its products added
//   (replacing), its invalid identifiers taken out of the products and added to the
//   invalid set, its products' identifiers taken out of the invalid set; then, when the
//   two collections together hold more than 100 entries, both are replaced by the answer's
//   own. A failed answer changes nothing. Then the caller's completion runs asynchronously
//   on the caller's queue with the answer as received, so it sees the cache updated.
// - validProductIdentifiersForTesting(), invalidProductIdentifiers(): synchronous reads, as above.
// The invalid set is not consulted by the product lookup: an invalid identifier is simply
// absent and will be asked for again. Every operation is safe from any thread except the
// cache's queue.

#include <memory>

#include "measurement/reporters/DAVProductsRequest.h"
#include "platform/dispatch/Queue.h"

class DAVInAppPurchaseProductCache : public std::enable_shared_from_this<DAVInAppPurchaseProductCache> {
public:
    static constexpr size_t kMaximumEntries = 100;

    DAVInAppPurchaseProductCache();
    static std::shared_ptr<DAVInAppPurchaseProductCache> sharedInstance();

    std::shared_ptr<const storekit::SKProduct> cachedProductForProductIdentifier(const std::string& identifier);
    void requestProductsWithProductIdentifiers(DAVProductIdentifiers identifiers,
                                               std::shared_ptr<dispatch::Queue> queue,
                                               DAVProductsCompletion completion);
    DAVProductIdentifiers validProductIdentifiersForTesting();
    DAVProductIdentifiers invalidProductIdentifiers();

    // A new, empty shared instance (measurement_reporters' reset).
    static void resetForTesting();

private:
    void mergeOnLockQueue(const std::optional<DAVProducts>& products,
                          const std::optional<DAVProductIdentifiers>& invalid);

    const std::shared_ptr<dispatch::Queue> lockQueue_;
    DAVProducts validProducts_;                        // lockQueue_
    DAVProductIdentifiers invalidProductIdentifiers_;  // lockQueue_
};
