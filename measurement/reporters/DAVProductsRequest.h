#pragma once
// DAVProductsRequest: one store products request whose answer arrives as one completion on
// a queue of the caller's choice. Each object serves one request: created, started (it is
// the store request's delegate), finished (completion scheduled, clearInstance).
//
// - requestProductsWithProductIdentifiers(identifiers, queue, completion): with a null
//   queue or an empty completion nothing happens at all. Otherwise it makes a request and
//   starts it; the completion handed down holds the request until it has run, which keeps
//   it alive while the store works. When the store makes no request, the completion runs
//   asynchronously on the queue with (none, none, error code 1 "Invalid product
//   identifiers." of the measurement domain); nothing is logged.
// - initWithProductIdentifiers(identifiers): null when the store makes no request.
// - requestWithQueue(queue, completion): with both present, keeps them, becomes the store
//   request's delegate and starts it; otherwise nothing.
// - The store's answer (on its thread): the products keyed by identifier (an empty one
//   left out) and the invalid identifiers, or the store's error with no collections, go to
//   the completion asynchronously on the queue; clearInstance runs first, so an answer is
//   delivered once and later callbacks do nothing.
// - clearInstance: drops the store request, the completion and the queue.
// Safe from any thread.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/storekit/SKProductsRequest.h"

using DAVProducts = std::map<std::string, std::shared_ptr<const storekit::SKProduct>>;
using DAVProductIdentifiers = std::set<std::string>;
// (products, invalid identifiers, error): both collections on success, neither on failure.
using DAVProductsCompletion = std::function<void(std::optional<DAVProducts>, std::optional<DAVProductIdentifiers>,
                                                 std::shared_ptr<const foundation::Error>)>;

class DAVProductsRequest : public storekit::SKProductsRequestDelegate,
                           public std::enable_shared_from_this<DAVProductsRequest> {
public:
    explicit DAVProductsRequest(std::shared_ptr<storekit::SKProductsRequest> productsRequest)
        : productsRequest_(std::move(productsRequest)) {}

    static void requestProductsWithProductIdentifiers(DAVProductIdentifiers identifiers,
                                                      std::shared_ptr<dispatch::Queue> queue,
                                                      DAVProductsCompletion completion);
    static std::shared_ptr<DAVProductsRequest> initWithProductIdentifiers(DAVProductIdentifiers identifiers);
    void requestWithQueue(std::shared_ptr<dispatch::Queue> queue, DAVProductsCompletion completion);

    void productsRequest(const std::shared_ptr<storekit::SKProductsRequest>& request,
                         const storekit::SKProductsResponse& response) override;
    void request(const std::shared_ptr<storekit::SKProductsRequest>& request,
                 const std::shared_ptr<const foundation::Error>& error) override;
    void clearInstance();

private:
    // The completion and queue when an answer is still awaited (clearing the instance).
    std::pair<DAVProductsCompletion, std::shared_ptr<dispatch::Queue>> takeCompletion();

    dispatch::Mutex mutex_;
    std::shared_ptr<storekit::SKProductsRequest> productsRequest_ GUARDED_BY(mutex_);
    DAVProductsCompletion completionHandler_ GUARDED_BY(mutex_);
    std::shared_ptr<dispatch::Queue> queue_ GUARDED_BY(mutex_);
};
