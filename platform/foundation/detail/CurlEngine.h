#pragma once
// The one background thread that drives libcurl's multi interface for the data tasks of
// every URLSession. Tasks are handed over with start() and withdrawn with cancel() from
// any thread; only the engine's thread touches libcurl handles. The engine completes
// each task it started once its transfer ends (see URLSession.h for what the completion
// gets), or as soon as the whole body a final, unchunked reply declared has arrived, before
// the connection is closed; a task completed meanwhile (cancelled) is not completed again.

#include <deque>
#include <memory>
#include <mutex>
#include <variant>

#include "platform/dispatch/Mutex.h"

namespace foundation {
class URLSessionDataTask;
}

namespace foundation::detail {

class CurlEngine {
public:
    static CurlEngine& instance();

    void start(std::shared_ptr<URLSessionDataTask> task);
    void cancel(std::shared_ptr<URLSessionDataTask> task);

private:
    struct Start {
        std::shared_ptr<URLSessionDataTask> task;
    };
    struct Cancel {
        std::shared_ptr<URLSessionDataTask> task;
    };
    struct Transfer;
    struct Loop;

    CurlEngine();
    void post(std::variant<Start, Cancel> command);

    dispatch::Mutex mutex_;
    std::deque<std::variant<Start, Cancel>> commands_ GUARDED_BY(mutex_);
    Loop* loop_;  // owned by the engine's thread, which lives as long as the process
    const int wakeFd_;  // an eventfd the thread polls beside the transfers' sockets
};

}  // namespace foundation::detail
