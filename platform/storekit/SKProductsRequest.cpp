/*
 * Carries a products request from its maker to the shared catalogue and back to the delegate.
 * start() queues one block on the store's queue; there the catalogue sorts the identifiers into
 * known and invalid ones, or hands back its scripted failure, and the delegate is then called.
 * Request and catalogue each guard their state with a mutex of their own. Neither mutex is held
 * during the delegate call, so a delegate may call back into both.
 */
#include "platform/storekit/SKProductsRequest.h"
#include "platform/dispatch/Mutex.h"

#include <algorithm>

#include "platform/dispatch/Queue.h"

namespace storekit {
namespace {

// The store's own thread, on which requests are answered.
std::shared_ptr<dispatch::Queue> storeQueue() {
    // The pointer is deliberately never freed, so the queue is still there for code that runs
    // during process exit.
    static const auto* queue = new std::shared_ptr<dispatch::Queue>(dispatch::Queue::create("storekit.products"));
    return *queue;
}

}  // namespace

std::shared_ptr<SKProductsRequest> SKProductsRequest::initWithProductIdentifiers(
    std::set<std::string> productIdentifiers) {
    // Refusal is checked here and not in start(), so a request made earlier can still be started
    // and answered.
    if (SKProductCatalogue::shared().refusesRequests()) return nullptr;
    return std::make_shared<SKProductsRequest>(std::move(productIdentifiers));
}

void SKProductsRequest::setDelegate(std::weak_ptr<SKProductsRequestDelegate> delegate) {
    dispatch::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<SKProductsRequestDelegate> SKProductsRequest::delegate() const {
    dispatch::MutexLock lock(mutex_);
    return delegate_.lock();
}

void SKProductsRequest::start() {
    {
        dispatch::MutexLock lock(mutex_);
        // Setting and reading the flag under one lock lets just one of several concurrent callers
        // through. The flag is not cleared again, so a request cannot be reused.
        if (std::exchange(started_, true)) return;
    }
    // shared_from_this() needs the request to be owned by a shared_ptr already; on a bare object
    // it throws std::bad_weak_ptr.
    storeQueue()->async([self = shared_from_this()] {
        // The catalogue is asked before the delegate is looked up, so a request whose delegate has
        // gone still counts as started. The strong pointer taken next keeps the delegate alive
        // through its callback.
        auto answer = SKProductCatalogue::shared().answer(self->productIdentifiers_);
        auto delegate = self->delegate();
        if (!delegate) return;
        if (answer.error) {
            delegate->request(self, answer.error);
        } else {
            delegate->productsRequest(self, answer.response);
        }
    });
}

SKProductCatalogue& SKProductCatalogue::shared() {
    static auto* catalogue = new SKProductCatalogue;
    return *catalogue;
}

void SKProductCatalogue::addProduct(std::shared_ptr<const SKProduct> product) {
    if (!product) return;
    dispatch::MutexLock lock(mutex_);
    // The old entry is erased and the new one appended, which keeps identifiers unique but moves a
    // replaced product to the end.
    std::erase_if(products_,
                  [&product](const auto& known) { return known->productIdentifier == product->productIdentifier; });
    products_.push_back(std::move(product));
}

void SKProductCatalogue::setFailure(std::shared_ptr<const foundation::Error> error) {
    dispatch::MutexLock lock(mutex_);
    failure_ = std::move(error);
}

void SKProductCatalogue::setRefusesRequests(bool refuses) {
    dispatch::MutexLock lock(mutex_);
    refusesRequests_ = refuses;
}

bool SKProductCatalogue::refusesRequests() const {
    dispatch::MutexLock lock(mutex_);
    return refusesRequests_;
}

int SKProductCatalogue::startedRequests() const {
    dispatch::MutexLock lock(mutex_);
    return startedRequests_;
}

SKProductCatalogue::Answer SKProductCatalogue::answer(const std::set<std::string>& productIdentifiers) {
    dispatch::MutexLock lock(mutex_);
    ++startedRequests_;
    Answer answer;
    // A failure wins over known products: the response stays empty, though the request has been
    // counted.
    if (failure_) {
        answer.error = failure_;
        return answer;
    }
    // The set iterates in sorted order, so both result lists follow the identifiers and not the
    // order in which products were added.
    for (const auto& identifier : productIdentifiers) {
        auto known = std::find_if(products_.begin(), products_.end(), [&identifier](const auto& product) {
            return product->productIdentifier == identifier;
        });
        if (known == products_.end()) {
            answer.response.invalidProductIdentifiers.push_back(identifier);
        } else {
            answer.response.products.push_back(*known);
        }
    }
    return answer;
}

void SKProductCatalogue::resetForTesting() {
    auto& catalogue = shared();
    dispatch::MutexLock lock(catalogue.mutex_);
    catalogue.products_.clear();
    catalogue.failure_.reset();
    catalogue.refusesRequests_ = false;
    catalogue.startedRequests_ = 0;
}

}  // namespace storekit
