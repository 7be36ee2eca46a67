#pragma once
// DUROzozure: the utility framework's network object, an HTTP client with reachability
// monitoring.
//
// - isNetworkConnected() answers the reachability stand-in (DUROzozureReachability.h).
// - While a reachability delegate is set (held weakly), it is told of every change of
//   reachability with reachabilityDidChange(), on the thread that made the change.
// - postURL() makes one HTTP POST of the payload (no body for nullopt), getURL() one GET
//   with the given header fields, through the platform's URL loading. A POST body goes
//   gzip-compressed with "Content-Encoding: gzip" (the caller hands over and the observer
//   below sees the plain bytes); a payload that cannot be compressed makes the request one
//   that cannot be made (below). Each then calls the
//   completion exactly once, on the given queue: with the HTTP response (status, header
//   fields) and body when one arrived, an error on transport failure or time-out. The
//   returned identifier names the request. A request that cannot be made (no URL) answers
//   an empty identifier and still completes once, with an error, on the queue. No
//   background session exists here: the flag is accepted and ignored.
// - setTimeoutInterval() applies to the requests made after it: each waits at most that
//   long for its next byte and takes at most that long in all, however steadily a server
//   trickles its reply (0: a 60-second wait and kDUROzozureLongestRequest in all). A request
//   that runs out of time completes with the time-out error (-1001).
// - hasUploadInProgress() is YES from a request (POST or GET) until just before its
//   completion is queued, so a completion may start the next request at once.
// - The logger delegate (held weakly), when set, hears of every request sent (level 7,
//   kDUROzozureMessageCodeRequestSent, the URL as context) and every failure (level 4,
//   kDUROzozureMessageCodeRequestFailed, the URL and the error); in debug mode also of
//   every reply (level 7, kDUROzozureMessageCodeResponse, the URL and the status). Levels
//   are the logger's, 3 error to 7 debug; calls come on any thread.
// - The process-wide request observer (setRequestObserver), when set, hears of every
//   request of every DUROzozure once it has finished: exactly once per postURL() or
//   getURL() call, those that could not be made included, on the request's queue right
//   after its completion has returned (so what the completion did on that queue is done,
//   and what it started is already counted below). It is called with no lock held and may
//   set or clear the observer. unfinishedRequestCountForTesting() counts the calls made whose
//   observation point has not been reached yet, so "the network is idle" is a count of 0
//   (work the completions queued elsewhere may still be running).
// Thread-safe.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLResponse.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Value.h"

namespace utilities {

// The whole life of a request made without a time-out set.
inline constexpr double kDUROzozureLongestRequest = 120.0;

inline constexpr long kDUROzozureHTTPStatusOK = 200;
inline constexpr long kDUROzozureHTTPStatusNoContent = 204;
inline constexpr long kDUROzozureHTTPStatusCodeNotModified = 304;
inline constexpr long kDUROzozureHTTPStatusCodeNotFound = 404;
inline constexpr long kDUROzozureHTTPStatusCodeCannotAcceptTraffic = 429;
inline constexpr long kDUROzozureHTTPStatusCodeUnavailable = 503;

enum DUROzozureMessageCode : int64_t {
    kDUROzozureMessageCodeRequestSent = 901001,
    kDUROzozureMessageCodeRequestFailed = 901002,
    kDUROzozureMessageCodeResponse = 901003,
};

// A finished request, as the request observer hears of it.
struct DUROzozureFinishedRequest {
    std::string method;                       // "POST" or "GET"
    std::string url;                          // as sent; "" when there was none
    std::optional<foundation::Data> payload;  // a POST's body as the caller gave it, uncompressed
    long statusCode = 0;                      // the HTTP status; 0 when no response came
    foundation::ErrorPtr error;               // the transport failure, time-out or refusal; null otherwise
};

class DUROzozureLoggerDelegate {
public:
    virtual ~DUROzozureLoggerDelegate() = default;
    virtual void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message) = 0;
    virtual void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                         const foundation::Value& context) = 0;
    virtual void DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                         const foundation::Array& contexts) = 0;
};

class DUROzozureReachabilityDelegate {
public:
    virtual ~DUROzozureReachabilityDelegate() = default;
    virtual void reachabilityDidChange() = 0;
};

class DUROzozure {
public:
    using CompletionHandler =
        std::function<void(const std::shared_ptr<foundation::HTTPURLResponse>& response,
                           const std::optional<foundation::Data>& data, const foundation::ErrorPtr& error)>;
    using RequestObserver = std::function<void(const DUROzozureFinishedRequest& request)>;

    // The process-wide observer of finished requests (empty: none); replaces the one set.
    static void setRequestObserver(RequestObserver observer);
    static size_t unfinishedRequestCountForTesting();

    DUROzozure();  // init
    // initWithReachabilityHost: nothing for an empty host.
    static std::shared_ptr<DUROzozure> initWithReachabilityHost(const std::string& host);
    ~DUROzozure();
    DUROzozure(const DUROzozure&) = delete;
    DUROzozure& operator=(const DUROzozure&) = delete;

    bool isNetworkConnected() const;
    void setReachabilityDelegate(std::weak_ptr<DUROzozureReachabilityDelegate> delegate);
    std::shared_ptr<DUROzozureReachabilityDelegate> reachabilityDelegate() const;
    bool hasUploadInProgress() const;
    void setIsDebugModeEnabled(bool enabled);
    bool isDebugModeEnabled() const;
    void setTimeoutInterval(double seconds);
    void setLoggerDelegate(std::weak_ptr<DUROzozureLoggerDelegate> delegate);

    std::string postURL(const std::optional<foundation::URL>& url, std::optional<foundation::Data> payload,
                        std::shared_ptr<dispatch::Queue> queue, bool usingBackgroundSession,
                        CompletionHandler completionHandler);
    std::string getURL(const std::optional<foundation::URL>& url, const std::map<std::string, std::string>& headers,
                       std::shared_ptr<dispatch::Queue> queue, bool usingBackgroundSession,
                       CompletionHandler completionHandler);

    // The app's background-session events: there are none here, so the handler is called
    // once, on the main queue.
    static void handleEventsForBackgroundURLSessionID(const std::string& sessionID,
                                                      std::function<void()> completionHandler);

private:
    std::string send(std::optional<foundation::URLRequest> request, std::string method,
                     std::optional<foundation::Data> payload, std::shared_ptr<dispatch::Queue> queue,
                     CompletionHandler completionHandler);
    // A task of the session whose requests live at most `lifetime` seconds: the one in use, or
    // a new one when the bound changed (the old one's requests still finish). The task is made
    // under the lock that chose the session: a request with another bound on another thread
    // would otherwise invalidate it first, and a task of an invalidated session cannot be made.
    std::shared_ptr<foundation::URLSessionDataTask> dataTaskWithLifetime(double lifetime,
                                                                         foundation::URLRequest request,
                                                                         foundation::DataTaskCompletion completion)
        EXCLUDES(sessionMutex_);
    struct Shared {
        mutable dispatch::Mutex mutex;
        std::weak_ptr<DUROzozureReachabilityDelegate> delegate GUARDED_BY(mutex);
        std::weak_ptr<DUROzozureLoggerDelegate> loggerDelegate GUARDED_BY(mutex);
        std::atomic<bool> debugMode{false};
        std::atomic<double> timeoutInterval{0};
        std::atomic<int> uploadsInProgress{0};
        std::atomic<uint64_t> nextPostNumber{1};

        // The logger delegate, if it is set and alive.
        std::shared_ptr<DUROzozureLoggerDelegate> logger() const EXCLUDES(mutex) {
            dispatch::MutexLock lock(mutex);
            return loggerDelegate.lock();
        }
    };
    std::shared_ptr<Shared> shared_;
    dispatch::Mutex sessionMutex_;
    std::shared_ptr<foundation::URLSession> session_ GUARDED_BY(sessionMutex_);
    uint64_t reachabilityObserver_;
};

}  // namespace utilities
