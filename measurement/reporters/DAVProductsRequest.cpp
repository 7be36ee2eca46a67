/*
 * Bridges the store's delegate callbacks to a single completion call on the caller's queue. The
 * static entry point creates a request object and starts it. The completion, the queue and the
 * store request then sit behind mutex_ until a product answer, an error or clearInstance empties
 * them. All three go through takeCompletion, so whichever comes first wins and the others find
 * nothing to deliver.
 */
#include "measurement/reporters/DAVProductsRequest.h"

#include "measurement/foundation/DAVError.h"
#include "platform/dispatch/Mutex.h"

void DAVProductsRequest::requestProductsWithProductIdentifiers(DAVProductIdentifiers identifiers,
                                                               std::shared_ptr<dispatch::Queue> queue,
                                                               DAVProductsCompletion completion) {
    if (!queue || !completion) return;
    auto request = initWithProductIdentifiers(std::move(identifiers));
    if (!request) {
        auto error = std::make_shared<const foundation::Error>(dav_errorWithCode(1, "Invalid product identifiers."));
        // Even this immediate failure goes through the queue, so the completion does not run
        // inside the caller's own call.
        queue->async([completion = std::move(completion), error] { completion(std::nullopt, std::nullopt, error); });
        return;
    }
    // The stored completion captures the request that stores it, a deliberate ownership cycle.
    // takeCompletion breaks it by moving the completion out; without the capture the object would
    // die on return, since the delegate link is weak.
    request->requestWithQueue(queue,
                              [request, completion = std::move(completion)](auto products, auto invalid, auto error) {
                                  completion(std::move(products), std::move(invalid), std::move(error));
                              });
}

std::shared_ptr<DAVProductsRequest> DAVProductsRequest::initWithProductIdentifiers(DAVProductIdentifiers identifiers) {
    auto productsRequest = storekit::SKProductsRequest::initWithProductIdentifiers(std::move(identifiers));
    if (!productsRequest) return nullptr;
    return std::make_shared<DAVProductsRequest>(std::move(productsRequest));
}

void DAVProductsRequest::requestWithQueue(std::shared_ptr<dispatch::Queue> queue, DAVProductsCompletion completion) {
    if (!queue || !completion) return;
    std::shared_ptr<storekit::SKProductsRequest> productsRequest;
    {
        dispatch::MutexLock lock(mutex_);
        completionHandler_ = std::move(completion);
        queue_ = std::move(queue);
        productsRequest = productsRequest_;
    }
    if (!productsRequest) return;
    // Done after the lock is released, because a callback takes the same mutex. weak_from_this
    // needs the object to be owned by a shared_ptr, as initWithProductIdentifiers arranges.
    productsRequest->setDelegate(weak_from_this());
    productsRequest->start();
}

std::pair<DAVProductsCompletion, std::shared_ptr<dispatch::Queue>> DAVProductsRequest::takeCompletion() {
    dispatch::MutexLock lock(mutex_);
    auto taken = std::make_pair(std::move(completionHandler_), std::move(queue_));
    // A moved-from std::function has an unspecified state, so it is emptied explicitly for the
    // later null checks.
    completionHandler_ = nullptr;
    queue_.reset();
    productsRequest_.reset();
    return taken;
}

void DAVProductsRequest::productsRequest(const std::shared_ptr<storekit::SKProductsRequest>&,
                                         const storekit::SKProductsResponse& response) {
    auto [completion, queue] = takeCompletion();
    if (!completion || !queue) return;
    DAVProducts products;
    for (const auto& product : response.products) {
        // When two products share an identifier, the later one replaces the earlier.
        if (product && !product->productIdentifier.empty()) products[product->productIdentifier] = product;
    }
    DAVProductIdentifiers invalid(response.invalidProductIdentifiers.begin(), response.invalidProductIdentifiers.end());
    queue->async([completion = std::move(completion), products = std::move(products), invalid = std::move(invalid)] {
        completion(products, invalid, nullptr);
    });
}

void DAVProductsRequest::request(const std::shared_ptr<storekit::SKProductsRequest>&,
                                 const std::shared_ptr<const foundation::Error>& error) {
    auto [completion, queue] = takeCompletion();
    if (!completion || !queue) return;
    queue->async([completion = std::move(completion), error] { completion(std::nullopt, std::nullopt, error); });
}

void DAVProductsRequest::clearInstance() { (void)takeCompletion(); }
