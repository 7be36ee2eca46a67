#pragma once
// DUROzozure: the utility framework's network object, an HTTP client with reachability
// monitoring.
//
// - isNetworkConnected() answers the reachability stand-in (DUROzozureReachability.h).
// - While a reachability delegate is set (held weakly), it is told of every change of
//   reachability with reachabilityDidChange(), on the thread that made the change.
// - postURL() makes one HTTP POST of the payload (no body for nullopt) through the
//   platform's URL loading and then calls the completion exactly once, on the given
//   queue: with the HTTP response when one arrived and an error on transport failure
//   (an error alone, without a request, when there is no URL). The returned identifier
//   names the post; callers may ignore it. No background session exists here: the flag
//   is accepted and ignored.
// - hasUploadInProgress() is YES from a post until just before its completion is
//   queued, so a completion may start the next post at once.
// Thread-safe.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLResponse.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Value.h"

namespace utilities {

class DUROzozureReachabilityDelegate {
public:
    virtual ~DUROzozureReachabilityDelegate() = default;
    virtual void reachabilityDidChange() = 0;
};

class DUROzozure {
public:
    using CompletionHandler = std::function<void(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                 const std::optional<foundation::Data>& data,
                                                 const foundation::ErrorPtr& error)>;

    DUROzozure();  // init
    ~DUROzozure();
    DUROzozure(const DUROzozure&) = delete;
    DUROzozure& operator=(const DUROzozure&) = delete;

    bool isNetworkConnected() const;
    void setReachabilityDelegate(std::weak_ptr<DUROzozureReachabilityDelegate> delegate);
    std::shared_ptr<DUROzozureReachabilityDelegate> reachabilityDelegate() const;
    bool hasUploadInProgress() const;

    std::string postURL(const std::optional<foundation::URL>& url, std::optional<foundation::Data> payload,
                        std::shared_ptr<dispatch::Queue> queue, bool usingBackgroundSession,
                        CompletionHandler completionHandler);

private:
    struct Shared {
        mutable std::mutex mutex;
        std::weak_ptr<DUROzozureReachabilityDelegate> delegate;
        std::atomic<int> uploadsInProgress{0};
        std::atomic<uint64_t> nextPostNumber{1};
    };
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<foundation::URLSession> session_;
    uint64_t reachabilityObserver_;
};

}  // namespace utilities
