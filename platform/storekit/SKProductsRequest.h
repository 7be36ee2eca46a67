#pragma once
// storekit::SKProductsRequest: asks the store for the products of a set of identifiers.
//
// - initWithProductIdentifiers(identifiers): a new request, or null while the catalogue
//   refuses to make requests (a test's choice).
// - setDelegate(delegate): held weakly; set it before start().
// - start(): the first call asks the catalogue, on a thread of the store's own, and tells
//   the delegate (when it is still alive) exactly once: productsRequest(request, response)
//   with the catalogue's products of the identifiers asked for and every other identifier
//   as invalid, or, while the catalogue has a failure scripted, request(request, error)
//   with that error. Later calls do nothing. The request is kept alive until it has told
//   its delegate; the work counts as pending work (dispatch/PendingWork.h) meanwhile.
//
// SKProductCatalogue: the store's products, which tests and the host fill.
// - addProduct(product): a product the store knows from then on (replacing one of the
//   same identifier).
// - setFailure(error): while set (non-null), every request started fails with it.
// - setRefusesRequests(refuses): while set, initWithProductIdentifiers answers null.
// - startedRequests(): how many requests have asked it so far.
// All safe from any thread; storekit's reset empties it.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/storekit/SKProduct.h"

namespace storekit {

class SKProductsRequest;

struct SKProductsResponse {
    std::vector<std::shared_ptr<const SKProduct>> products;
    std::vector<std::string> invalidProductIdentifiers;
};

class SKProductsRequestDelegate {
public:
    virtual ~SKProductsRequestDelegate() = default;
    // productsRequest:didReceiveResponse:
    virtual void productsRequest(const std::shared_ptr<SKProductsRequest>& request,
                                 const SKProductsResponse& response) = 0;
    // request:didFailWithError:
    virtual void request(const std::shared_ptr<SKProductsRequest>& request,
                         const std::shared_ptr<const foundation::Error>& error) = 0;
};

class SKProductsRequest : public std::enable_shared_from_this<SKProductsRequest> {
public:
    explicit SKProductsRequest(std::set<std::string> productIdentifiers)
        : productIdentifiers_(std::move(productIdentifiers)) {}

    static std::shared_ptr<SKProductsRequest> initWithProductIdentifiers(std::set<std::string> productIdentifiers);

    void setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate);
    std::shared_ptr<SKProductsRequestDelegate> delegate() const;
    void start();

private:
    const std::set<std::string> productIdentifiers_;
    mutable dispatch::Mutex mutex_;
    std::weak_ptr<SKProductsRequestDelegate> delegate_ GUARDED_BY(mutex_);
    bool started_ GUARDED_BY(mutex_) = false;
};

class SKProductCatalogue {
public:
    static SKProductCatalogue& shared();  // never destroyed

    void addProduct(std::shared_ptr<const SKProduct> product);
    void setFailure(std::shared_ptr<const foundation::Error> error);
    void setRefusesRequests(bool refuses);
    bool refusesRequests() const;
    int startedRequests() const;

    // The answer to a request for these identifiers (counts it as started).
    struct Answer {
        SKProductsResponse response;
        std::shared_ptr<const foundation::Error> error;
    };
    Answer answer(const std::set<std::string>& productIdentifiers);

    static void resetForTesting();

private:
    mutable dispatch::Mutex mutex_;
    std::vector<std::shared_ptr<const SKProduct>> products_ GUARDED_BY(mutex_);
    std::shared_ptr<const foundation::Error> failure_ GUARDED_BY(mutex_);
    bool refusesRequests_ GUARDED_BY(mutex_) = false;
    int startedRequests_ GUARDED_BY(mutex_) = 0;
};

}  // namespace storekit
