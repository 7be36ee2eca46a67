/*
 * Runs URL requests as one-shot tasks and delivers each result on the session's delegate queue. A
 * session creates a suspended task, resume() hands it to the curl engine, and finish() turns the
 * first outcome to arrive, whether a reply, an error or a cancellation, into the block that calls
 * the completion. A task holds its session strongly while the session holds its tasks weakly, so a
 * task keeps its session alive without forming a cycle. Session and task each guard their changing
 * state with their own mutex. Downloads are data tasks whose completion is wrapped to write the
 * body to a file.
 */
#include "platform/foundation/URLSession.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/foundation/Container.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/HTTPHeaderFields.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URLError.h"
#include "platform/foundation/detail/CurlEngine.h"

namespace foundation {
namespace {

// The scheme is compared without regard to case, so "HTTPS" passes. A missing URL, scheme or host,
// or an empty host, fails here and does not reach the engine.
bool isLoadableURL(const std::optional<URL>& url) {
    if (!url || !url->scheme() || !url->host() || url->host()->empty()) return false;
    return equalsIgnoringASCIICase(*url->scheme(), "http") || equalsIgnoringASCIICase(*url->scheme(), "https");
}

// Writes the body to a new file in the container's tmp folder and answers its path;
// nothing (and no file) when that fails.
std::optional<std::string> writeDownloadedBody(const Data& body) {
    std::string path = NSTemporaryDirectory() + "Download-XXXXXX.tmp";
    // mkstemps replaces the XXXXXX in place, so path holds the real name afterwards. The 4 is the
    // length of ".tmp", the suffix it must leave alone, and has to change with it.
    int fd = mkstemps(path.data(), 4);
    if (fd < 0) return std::nullopt;
    size_t written = 0;
    while (written < body.size()) {
        // write may take only part of the data. If 4096 of 10000 bytes go out, the next round
        // writes the remaining 5904 from offset 4096. An empty body skips the loop and gives an
        // empty file.
        ssize_t count = write(fd, body.data() + written, body.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        written += size_t(count);
    }
    // close can report a late write error, so a failed close counts as a failed download even when
    // the byte count matches.
    bool closed = close(fd) == 0;
    if (written == body.size() && closed) return path;
    unlink(path.c_str());
    return std::nullopt;
}

}  // namespace

// ---- URLSessionDataTask ----

URLSessionDataTask::URLSessionDataTask(std::shared_ptr<URLSession> session, uint64_t identifier, URLRequest request,
                                       DataTaskCompletion completion)
    : session_(std::move(session)), identifier_(identifier), request_(std::move(request)),
      completion_(std::move(completion)) {}

URLSessionTaskState URLSessionDataTask::state() const {
    dispatch::MutexLock lock(mutex_);
    return state_;
}

std::string URLSessionDataTask::taskDescriptionForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return taskDescription_;
}

void URLSessionDataTask::setTaskDescription(std::string description) {
    dispatch::MutexLock lock(mutex_);
    taskDescription_ = std::move(description);
}

void URLSessionDataTask::resume() {
    {
        dispatch::MutexLock lock(mutex_);
        // Only the first resume() gets past this check; on a running, cancelled or completed task
        // the call does nothing.
        if (state_ != URLSessionTaskState::Suspended) return;
        state_ = URLSessionTaskState::Running;
        // Made in the same locked step as the move to Running, so finish() finds it whenever a
        // running task ends. A task cancelled before resume() has none.
        activity_ = std::make_shared<dispatch::Activity>();
    }
    // The lock is released by now, which complete() needs because finish() takes the same mutex.
    // The error still arrives through the delegate queue, not inside resume().
    if (!isLoadableURL(request_.url())) {
        complete(std::nullopt, nullptr, urlError(NSURLErrorUnsupportedURL, request_.description()));
        return;
    }
    detail::CurlEngine::instance().start(shared_from_this());
}

void URLSessionDataTask::cancel() {
    bool wasRunning;
    {
        dispatch::MutexLock lock(mutex_);
        if (state_ == URLSessionTaskState::Completed || state_ == URLSessionTaskState::Canceling) return;
        wasRunning = state_ == URLSessionTaskState::Running;
        // Canceling is set before the lock is released, so a resume() that comes in between finds
        // the task no longer suspended and does not start it.
        state_ = URLSessionTaskState::Canceling;
    }
    // Completing before telling the engine makes the cancellation error win over a result that
    // arrives later. Without a URL, description() would read "(null)", so empty text is passed and
    // the error carries no failing URL.
    complete(std::nullopt, nullptr, urlError(NSURLErrorCancelled, request_.url() ? request_.description() : ""));
    // A task that was still suspended had not been given to the engine, so there is nothing there
    // to stop.
    if (wasRunning) detail::CurlEngine::instance().cancel(shared_from_this());
}

bool URLSessionDataTask::complete(std::optional<Data> data, std::shared_ptr<URLResponse> response, ErrorPtr error) {
    dispatch::Block delivery = finish(std::move(data), std::move(response), std::move(error));
    if (!delivery) return false;
    session_->delegateQueue()->async(std::move(delivery));
    return true;
}

dispatch::Block URLSessionDataTask::finish(std::optional<Data> data, std::shared_ptr<URLResponse> response,
                                           ErrorPtr error) {
    DataTaskCompletion completion;
    std::shared_ptr<dispatch::Activity> activity;
    {
        dispatch::MutexLock lock(mutex_);
        // This check and the state change below share one lock, so when a reply and a cancel()
        // race, one gets the block and the other an empty one.
        if (state_ == URLSessionTaskState::Completed) return {};
        state_ = URLSessionTaskState::Completed;
        // Moving the completion out also drops the task's hold on whatever it captured, which
        // breaks the cycle when a completion captures its own task.
        completion = std::move(completion_);
        activity = std::move(activity_);
    }
    return [completion = std::move(completion), data = std::move(data), response = std::move(response),
            error = std::move(error), activity]() mutable {
        if (completion) completion(std::move(data), std::move(response), std::move(error));
        // Ended after the completion returns, so the task counts as pending work until then, and
        // also when no completion was given.
        if (activity) activity->end();
    };
}

// ---- URLSession ----

URLSession::URLSession(URLSessionConfiguration configuration, std::shared_ptr<dispatch::Queue> delegateQueue,
                       bool isShared)
    : configuration_(configuration),
      delegateQueue_(delegateQueue ? std::move(delegateQueue) : dispatch::Queue::create("URLSession delegate queue")),
      isShared_(isShared) {}

std::shared_ptr<URLSession> URLSession::shared() {
    static const NeverDestroyed<std::shared_ptr<URLSession>> session(
        std::make_shared<URLSession>(URLSessionConfiguration::defaultSessionConfiguration(),
                                     dispatch::Queue::create("URLSession shared delegate queue"), true));
    return *session;
}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::shared_ptr<dispatch::Queue> delegateQueue) {
    return std::make_shared<URLSession>(configuration, std::move(delegateQueue), false);
}

std::string URLSession::sessionDescriptionForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return description_;
}

void URLSession::setSessionDescription(std::string description) {
    dispatch::MutexLock lock(mutex_);
    description_ = std::move(description);
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTaskWithRequest(URLRequest request, DataTaskCompletion completion) {
    dispatch::MutexLock lock(mutex_);
    if (invalidated_) throw Exception("NSGenericException", "Task created in a session that has been invalidated");
    auto task = std::make_shared<URLSessionDataTask>(shared_from_this(), nextIdentifier_++, std::move(request),
                                                     std::move(completion));
    // Dead and completed entries are dropped at each creation, which keeps the list from growing
    // with the session's age. state() takes the task's mutex while the session's is held, so code
    // holding a task's mutex must not take the session's.
    std::erase_if(tasks_, [](const auto& weak) {
        auto live = weak.lock();
        return !live || live->state() == URLSessionTaskState::Completed;
    });
    tasks_.push_back(task);
    return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTaskWithRequest(URLRequest request,
                                                                            DownloadTaskCompletion completion) {
    return dataTaskWithRequest(
        std::move(request), [completion = std::move(completion)](
                                std::optional<Data> data, std::shared_ptr<URLResponse> response, ErrorPtr error) {
            // This wrapper runs on the delegate queue, so the file is also written there. With no
            // completion to receive it, no file is made.
            if (!completion) return;
            if (error || !data) {
                // The response is passed on because a connection lost after the head has one. Any
                // partial body is dropped, so a location always means a complete file.
                completion(std::nullopt, std::move(response), std::move(error));
                return;
            }
            auto path = writeDownloadedBody(*data);
            if (!path) {
                completion(std::nullopt, nullptr,
                           urlError(NSURLErrorCannotCreateFile,
                                    response && response->url() ? response->url()->absoluteString() : ""));
                return;
            }
            completion(URL::fileURLWithPath(*path), std::move(response), nullptr);
            // Removes the file as soon as the completion returns. A completion that only keeps the
            // URL for later will find nothing there.
            unlink(path->c_str());  // gone already when the completion moved it
        });
}

void URLSession::invalidateAndCancel() { invalidate(true); }

void URLSession::finishTasksAndInvalidate() { invalidate(false); }

void URLSession::invalidate(bool cancelTasks) {
    if (isShared_) return;
    std::vector<std::weak_ptr<URLSessionDataTask>> tasks;
    {
        dispatch::MutexLock lock(mutex_);
        // The flag is set and the list taken under one lock, so a task created at the same moment
        // is either in the list or refused with the exception.
        invalidated_ = true;
        tasks.swap(tasks_);
    }
    if (!cancelTasks) return;
    for (const auto& weak : tasks) {
        // Cancelled with the session's lock released, since cancel() takes the task's mutex and
        // queues a completion. Tasks that have completed ignore the call.
        if (auto task = weak.lock()) task->cancel();
    }
}

}  // namespace foundation
