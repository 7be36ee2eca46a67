/*
 * Sends HTTP requests and reports each one to its caller, to a logger and to a process-wide
 * observer. Both request kinds are prepared separately and then meet in send(), which counts the
 * request, starts a session task and queues the caller's completion followed by the observer.
 * State that callbacks need lives in a separately owned Shared block, so a request in flight can
 * finish after its DUROzozure is gone. Locks are released before a delegate or observer is called.
 */
#include "platform/utilities/DUROzozure.h"

#include "platform/foundation/URLError.h"
#include "platform/foundation/URLRequest.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "platform/utilities/Gzip.h"

namespace utilities {

namespace {

// The process-wide request observer and the count of unfinished requests. Never destroyed:
// completions on background queues may still finish while the process exits.
struct RequestObservation {
    dispatch::Mutex mutex;
    DUROzozure::RequestObserver observer GUARDED_BY(mutex);
    // Raised in send() and lowered in observeFinished(). Atomic because neither place holds the
    // mutex while changing it.
    std::atomic<size_t> unfinished{0};
};

RequestObservation& requestObservation() {
    static auto* observation = new RequestObservation;
    return *observation;
}

// Tells the observer, if one is set, and stops counting the request: the last step of each request.
void observeFinished(const DUROzozureFinishedRequest& finished) {
    auto& observation = requestObservation();
    // Copied under the lock and called after it is released, because the observer may call
    // setRequestObserver(), which takes the same mutex.
    DUROzozure::RequestObserver observer;
    {
        dispatch::MutexLock lock(observation.mutex);
        observer = observation.observer;
    }
    if (observer) observer(finished);
    // Lowered only after the observer has returned, so a count of 0 means that no observer call is
    // still running for a counted request.
    --observation.unfinished;
}

}  // namespace

void DUROzozure::setRequestObserver(RequestObserver observer) {
    auto& observation = requestObservation();
    dispatch::MutexLock lock(observation.mutex);
    observation.observer = std::move(observer);
}

size_t DUROzozure::unfinishedRequestCountForTesting() { return requestObservation().unfinished.load(); }

DUROzozure::DUROzozure() : shared_(std::make_shared<Shared>()) {
    // The callback holds the state weakly: it must not keep it alive, and a callback that
    // setReachable() had already copied can still run after the destructor has removed it. It then
    // finds nothing to lock and returns.
    std::weak_ptr<Shared> weak = shared_;
    reachabilityObserver_ = DUROzozureReachability::addObserver([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        std::shared_ptr<DUROzozureReachabilityDelegate> delegate;
        {
            dispatch::MutexLock lock(shared->mutex);
            // The strong reference keeps the delegate alive through the call below, which runs
            // outside the lock so that the delegate can replace itself through
            // setReachabilityDelegate().
            delegate = shared->delegate.lock();
        }
        if (delegate) delegate->reachabilityDidChange();
    });
}

DUROzozure::~DUROzozure() {
    DUROzozureReachability::removeObserver(reachabilityObserver_);
    if (session_) session_->finishTasksAndInvalidate();  // posts in flight still complete
}

bool DUROzozure::isNetworkConnected() const { return DUROzozureReachability::isReachable(); }

void DUROzozure::setReachabilityDelegate(std::weak_ptr<DUROzozureReachabilityDelegate> delegate) {
    dispatch::MutexLock lock(shared_->mutex);
    shared_->delegate = std::move(delegate);
}

std::shared_ptr<DUROzozureReachabilityDelegate> DUROzozure::reachabilityDelegate() const {
    dispatch::MutexLock lock(shared_->mutex);
    return shared_->delegate.lock();
}

bool DUROzozure::hasUploadInProgress() const { return shared_->uploadsInProgress.load() > 0; }

std::shared_ptr<DUROzozure> DUROzozure::initWithReachabilityHost(const std::string& host) {
    // The host is only checked for being empty. Reachability is one process-wide answer, so every
    // other host gives the same kind of object.
    if (host.empty()) return nullptr;
    return std::make_shared<DUROzozure>();
}

void DUROzozure::setIsDebugModeEnabled(bool enabled) { shared_->debugMode = enabled; }

bool DUROzozure::isDebugModeEnabled() const { return shared_->debugMode; }

// Negative values and NaN fail the comparison and are stored as 0, which send() reads as no
// time-out set.
void DUROzozure::setTimeoutInterval(double seconds) { shared_->timeoutInterval = seconds > 0 ? seconds : 0; }

void DUROzozure::setLoggerDelegate(std::weak_ptr<DUROzozureLoggerDelegate> delegate) {
    dispatch::MutexLock lock(shared_->mutex);
    shared_->loggerDelegate = std::move(delegate);
}

std::string DUROzozure::postURL(const std::optional<foundation::URL>& url, std::optional<foundation::Data> payload,
                                std::shared_ptr<dispatch::Queue> queue, bool, CompletionHandler completionHandler) {
    // Stays empty when the request cannot be made; send() takes that as the sign to complete with
    // an error.
    std::optional<foundation::URLRequest> request;
    if (url) {
        request.emplace(*url);
        request->setHTTPMethod("POST");
        request->setValue("application/x-protobuf", "Content-Type");
        if (payload) {
            foundation::Error error;
            // Compresses into a separate buffer, since the plain payload is still handed to send()
            // for the observer.
            foundation::Data compressed = gul_dataByGzippingData(*payload, &error);
            if (error) {
                // Dropping the request makes a compression failure look like a missing URL: the
                // completion gets NSURLErrorBadURL, not the gzip error, and the observer sees an
                // empty url but still the payload.
                request.reset();
            } else {
                request->setValue("gzip", "Content-Encoding");
                request->setHTTPBody(std::move(compressed));
            }
        }
    }
    return send(std::move(request), "POST", std::move(payload), std::move(queue), std::move(completionHandler));
}

std::string DUROzozure::getURL(const std::optional<foundation::URL>& url,
                               const std::map<std::string, std::string>& headers,
                               std::shared_ptr<dispatch::Queue> queue, bool, CompletionHandler completionHandler) {
    std::optional<foundation::URLRequest> request;
    if (url) {
        request.emplace(*url);
        request->setHTTPMethod("GET");
        for (const auto& [field, value] : headers) request->setValue(value, field);
    }
    return send(std::move(request), "GET", std::nullopt, std::move(queue), std::move(completionHandler));
}

std::string DUROzozure::send(std::optional<foundation::URLRequest> request, std::string method,
                             std::optional<foundation::Data> payload, std::shared_ptr<dispatch::Queue> queue,
                             CompletionHandler completionHandler) {
    if (!queue) queue = dispatch::globalQueue();
    // Counted before the paths split. Both the refused and the sent path must end in
    // observeFinished() exactly once, or the count never returns to 0.
    ++requestObservation().unfinished;
    DUROzozureFinishedRequest finished;
    finished.method = std::move(method);
    finished.url = request ? request->description() : "";
    finished.payload = std::move(payload);
    auto logger = shared_->logger();
    if (!request) {
        auto error = foundation::urlError(foundation::NSURLErrorBadURL);
        if (logger) {
            logger->DUROzozure_logWithLevel(4, kDUROzozureMessageCodeRequestFailed, "Request not made",
                                            foundation::Value::object(error));
        }
        finished.error = error;
        // Queued rather than called directly, so a refusal reaches the caller the same way as a
        // real reply. The handler is called without a check and must not be empty.
        queue->async([completionHandler = std::move(completionHandler), finished = std::move(finished)] {
            completionHandler(nullptr, std::nullopt, finished.error);
            observeFinished(finished);
        });
        return {};
    }
    // Only requests that can be made use up a number. Numbering starts at 1 in each DUROzozure, so
    // two objects can both return "DUROzozure-1".
    const std::string identifier = "DUROzozure-" + std::to_string(shared_->nextPostNumber++);
    const std::string url = finished.url;
    const double timeout = shared_->timeoutInterval;
    // With 10 set, both the wait for data and the whole lifetime are 10 seconds. With 0 the
    // request keeps its own default wait and only the lifetime is bounded, by
    // kDUROzozureLongestRequest.
    if (timeout > 0) request->setTimeoutInterval(timeout);
    if (logger) {
        logger->DUROzozure_logWithLevel(7, kDUROzozureMessageCodeRequestSent,
                                        "Sending " + request->httpMethod() + " request", foundation::Value(url));
    }

    // Raised before the task is resumed, so the completion cannot lower the count first.
    ++shared_->uploadsInProgress;
    auto task = dataTaskWithLifetime(
        timeout > 0 ? timeout : kDUROzozureLongestRequest, std::move(*request),
        [shared = shared_, queue, url, completionHandler = std::move(completionHandler),
         finished = std::move(finished)](std::optional<foundation::Data> data,
                                         std::shared_ptr<foundation::URLResponse> response,
                                         foundation::ErrorPtr error) mutable {
            // Null when no response came or it is not an HTTP one; the recorded status is then 0.
            auto httpResponse = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(std::move(response));
            // Looked up again instead of reusing the one from sending: the delegate may have been
            // replaced or released while the request was in flight.
            if (auto logger = shared->logger()) {
                if (error) {
                    logger->DUROzozure_logWithLevel(
                        4, kDUROzozureMessageCodeRequestFailed, "Request failed",
                        foundation::Array{foundation::Value(url), foundation::Value::object(error)});
                } else if (shared->debugMode && httpResponse) {
                    logger->DUROzozure_logWithLevel(
                        7, kDUROzozureMessageCodeResponse, "Response received",
                        foundation::Array{foundation::Value(url), foundation::Value(httpResponse->statusCode())});
                }
            }
            // No longer in progress before the completion is queued, so it may send again.
            --shared->uploadsInProgress;
            finished.statusCode = httpResponse ? httpResponse->statusCode() : 0;
            // Copied here before the capture below moves error away, so the completion and the
            // observer both receive it.
            finished.error = error;
            queue->async([completionHandler = std::move(completionHandler), httpResponse, data = std::move(data),
                          error = std::move(error), finished = std::move(finished)] {
                completionHandler(httpResponse, data, error);
                observeFinished(finished);
            });
        });
    task->resume();
    return identifier;
}

std::shared_ptr<foundation::URLSessionDataTask> DUROzozure::dataTaskWithLifetime(
    double lifetime, foundation::URLRequest request, foundation::DataTaskCompletion completion) {
    dispatch::MutexLock lock(sessionMutex_);
    // The lifetime is a setting of the session, not of a request, so a changed bound needs a new
    // session. Requests with bounds 10, 10 and 0 use two sessions: the first two share one, and
    // the third replaces it with one of 120 seconds.
    if (!session_ || session_->configuration().timeoutIntervalForResource != lifetime) {
        if (session_) session_->finishTasksAndInvalidate();
        auto configuration = foundation::URLSessionConfiguration::defaultSessionConfiguration();
        configuration.timeoutIntervalForResource = lifetime;
        session_ = foundation::URLSession::sessionWithConfiguration(configuration);
    }
    return session_->dataTaskWithRequest(std::move(request), std::move(completion));
}

void DUROzozure::handleEventsForBackgroundURLSessionID(const std::string&, std::function<void()> completionHandler) {
    if (completionHandler) dispatch::Queue::main()->async(std::move(completionHandler));
}

}  // namespace utilities
