#include "platform/utilities/DUROzozure.h"

#include "platform/foundation/URLError.h"
#include "platform/foundation/URLRequest.h"
#include "platform/utilities/DUROzozureReachability.h"

namespace utilities {

DUROzozure::DUROzozure()
    : shared_(std::make_shared<Shared>()),
      session_(foundation::URLSession::sessionWithConfiguration(
          foundation::URLSessionConfiguration::defaultSessionConfiguration())) {
    std::weak_ptr<Shared> weak = shared_;
    reachabilityObserver_ = DUROzozureReachability::addObserver([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        std::shared_ptr<DUROzozureReachabilityDelegate> delegate;
        {
            std::lock_guard lock(shared->mutex);
            delegate = shared->delegate.lock();
        }
        if (delegate) delegate->reachabilityDidChange();
    });
}

DUROzozure::~DUROzozure() {
    DUROzozureReachability::removeObserver(reachabilityObserver_);
    session_->finishTasksAndInvalidate();  // posts in flight still complete
}

bool DUROzozure::isNetworkConnected() const { return DUROzozureReachability::isReachable(); }

void DUROzozure::setReachabilityDelegate(std::weak_ptr<DUROzozureReachabilityDelegate> delegate) {
    std::lock_guard lock(shared_->mutex);
    shared_->delegate = std::move(delegate);
}

std::shared_ptr<DUROzozureReachabilityDelegate> DUROzozure::reachabilityDelegate() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->delegate.lock();
}

bool DUROzozure::hasUploadInProgress() const { return shared_->uploadsInProgress.load() > 0; }

std::string DUROzozure::postURL(const std::optional<foundation::URL>& url, std::optional<foundation::Data> payload,
                                std::shared_ptr<dispatch::Queue> queue, bool, CompletionHandler completionHandler) {
    const std::string identifier = "DUROzozure-" + std::to_string(shared_->nextPostNumber++);
    if (!queue) queue = dispatch::globalQueue();
    if (!url) {
        queue->async([completionHandler = std::move(completionHandler)] {
            completionHandler(nullptr, std::nullopt, foundation::urlError(foundation::NSURLErrorBadURL));
        });
        return identifier;
    }
    foundation::URLRequest request(*url);
    request.setHTTPMethod("POST");
    request.setValue("application/x-protobuf", "Content-Type");
    request.setHTTPBody(std::move(payload));

    ++shared_->uploadsInProgress;
    auto task = session_->dataTaskWithRequest(
        std::move(request), [shared = shared_, queue, completionHandler = std::move(completionHandler)](
                                std::optional<foundation::Data> data, std::shared_ptr<foundation::URLResponse> response,
                                foundation::ErrorPtr error) mutable {
            auto httpResponse = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(std::move(response));
            // No longer in progress before the completion is queued, so it may post again.
            --shared->uploadsInProgress;
            queue->async([completionHandler = std::move(completionHandler), httpResponse, data = std::move(data),
                          error = std::move(error)] { completionHandler(httpResponse, data, error); });
        });
    task->resume();
    return identifier;
}

}  // namespace utilities
