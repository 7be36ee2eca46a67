#pragma once
// foundation::URLSession: HTTP(S) data and download tasks over libcurl.
//
// Sessions
// - URLSession::shared(): the process's session with the default configuration. Its
//   completions run on its own serial queue, never on the main thread. Invalidating it
//   does nothing.
// - sessionWithConfiguration(configuration, delegateQueue): a session whose completions
//   run on `delegateQueue`, or on a serial queue of its own when none is given.
// - invalidateAndCancel() cancels every task not yet completed; finishTasksAndInvalidate()
//   lets them finish. Either way a task created afterwards raises foundation::Exception
//   ("NSGenericException").
//
// Tasks
// - dataTaskWithRequest(request, completion) makes a suspended task; resume() starts it.
//   The completion runs exactly once, on the session's queue, with:
//     success:      the body (empty data when there is none), the response, no error;
//     failure:      no data, no response, an NSURLErrorDomain error (URLError.h);
//     the connection lost after the response head arrived: the body received so far,
//                   the HTTP response AND the error (-1005).
//   A head whose status is informational (1xx) and after which the server closes the
//   connection is delivered as the response, with no error.
// - cancel() completes a task that has not completed with the cancellation error (-999),
//   also before resume(). state() follows Suspended → Running → Canceling → Completed.
// - downloadTaskWithRequest(request, completion) makes a suspended task that fetches as
//   a data task does (same limits, errors and queue) and then hands over the body as a
//   file: on success the completion gets the file's URL, the response and no error. Any
//   reply that is HTTP is a success, whatever its status: the caller reads the status.
//   The file is new, mode 0600, in the container's tmp folder ("Download-XXXXXX.tmp"),
//   and is removed once the completion returns: the completion moves it to keep it.
//   On failure the completion gets no location, the error and, when the connection was
//   lost after the head, the response; a body that cannot be written to its file fails
//   with -3000 and leaves no file behind.
// - taskIdentifierForTesting() is unique within the session. taskDescriptionForTesting() is the caller's own
//   label for the task (empty until set); the session does not use it.
//
// On the wire: the method upper-cased; the request's header fields and, of the session's
// own, only Host and Content-Length (no Accept, Content-Type or Expect the request does
// not set); the body for methods other than GET and HEAD; redirects followed (up to 16, then -1007);
// no Accept-Encoding, so bodies arrive exactly as sent; only http and https (others,
// and a URL without a scheme: -1002). Time-outs run on real time (network I/O is real
// even under a virtual clock): the request's time-out (the smaller of the request's
// timeoutInterval and the configuration's timeoutIntervalForRequest) limits each wait
// for the next byte, the configuration's timeoutIntervalForResource the whole life of
// the task, however steadily bytes arrive; either gives -1001.
//
// Hostile replies: a body longer than the configuration's responseBodyLimit (declared
// or as it arrives) ends the task with -1103 as soon as it is known, holding no more
// than the limit. A reply that is not HTTP, a status line without a three-digit code,
// a folded field line with no field before it to continue and a response head past
// 64 KiB are bad server responses (-1011). A connection that closes before the head has
// ended (even mid-line) is a lost connection (-1005), with no response.
//
// From resume() until its completion has returned, a task counts as pending work
// (dispatch/PendingWork.h), so a test's pump waits for it. One background thread at a time
// drives every transfer of every session.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLResponse.h"

namespace foundation {

struct URLSessionConfiguration {
    double timeoutIntervalForRequest = 60.0;
    double timeoutIntervalForResource = 7 * 24 * 3600.0;
    // The most bytes of a reply's body a data task takes (see above).
    size_t responseBodyLimit = 64 * 1024 * 1024;

    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
};

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

class URLSession;
namespace detail {
class CurlEngine;
}

using DataTaskCompletion =
    std::function<void(std::optional<Data> data, std::shared_ptr<URLResponse> response, ErrorPtr error)>;

using DownloadTaskCompletion =
    std::function<void(std::optional<URL> location, std::shared_ptr<URLResponse> response, ErrorPtr error)>;

class URLSessionDataTask : public std::enable_shared_from_this<URLSessionDataTask> {
public:
    void resume();
    void cancel();
    URLSessionTaskState state() const;
    uint64_t taskIdentifierForTesting() const { return identifier_; }
    const URLRequest& originalRequest() const { return request_; }
    std::string taskDescriptionForTesting() const;
    void setTaskDescription(std::string description);

    URLSessionDataTask(std::shared_ptr<URLSession> session, uint64_t identifier, URLRequest request,
                       DataTaskCompletion completion);

private:
    friend class detail::CurlEngine;
    friend class URLSession;

    // Completes the task unless it has completed already; answers whether it did.
    bool complete(std::optional<Data> data, std::shared_ptr<URLResponse> response, ErrorPtr error);
    // complete() without the queueing: the block that runs the completion, for the caller to
    // queue on the session's queue or run in its turn; empty when the task had completed.
    dispatch::Block finish(std::optional<Data> data, std::shared_ptr<URLResponse> response, ErrorPtr error);

    const std::shared_ptr<URLSession> session_;
    const uint64_t identifier_;
    const URLRequest request_;

    mutable dispatch::Mutex mutex_;
    URLSessionTaskState state_ GUARDED_BY(mutex_) = URLSessionTaskState::Suspended;
    std::string taskDescription_ GUARDED_BY(mutex_);
    DataTaskCompletion completion_ GUARDED_BY(mutex_);
    std::shared_ptr<dispatch::Activity> activity_ GUARDED_BY(mutex_);
};

// A download task runs as a data task does; only what its completion gets differs.
using URLSessionDownloadTask = URLSessionDataTask;

class URLSession : public std::enable_shared_from_this<URLSession> {
public:
    static std::shared_ptr<URLSession> shared();
    static std::shared_ptr<URLSession> sessionWithConfiguration(
        const URLSessionConfiguration& configuration, std::shared_ptr<dispatch::Queue> delegateQueue = nullptr);

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<dispatch::Queue>& delegateQueue() const { return delegateQueue_; }
    std::string sessionDescriptionForTesting() const;
    void setSessionDescription(std::string description);

    std::shared_ptr<URLSessionDataTask> dataTaskWithRequest(URLRequest request, DataTaskCompletion completion);
    std::shared_ptr<URLSessionDownloadTask> downloadTaskWithRequest(URLRequest request,
                                                                    DownloadTaskCompletion completion);

    void invalidateAndCancel();
    void finishTasksAndInvalidate();

    URLSession(URLSessionConfiguration configuration, std::shared_ptr<dispatch::Queue> delegateQueue, bool isShared);

private:
    void invalidate(bool cancelTasks);

    const URLSessionConfiguration configuration_;
    const std::shared_ptr<dispatch::Queue> delegateQueue_;
    const bool isShared_;

    mutable dispatch::Mutex mutex_;
    std::string description_ GUARDED_BY(mutex_);
    bool invalidated_ GUARDED_BY(mutex_) = false;
    uint64_t nextIdentifier_ GUARDED_BY(mutex_) = 1;
    std::vector<std::weak_ptr<URLSessionDataTask>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace foundation
