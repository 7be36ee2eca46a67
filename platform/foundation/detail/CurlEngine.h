#pragma once
// The background threads that drive libcurl's multi interface for the data tasks of every
// URLSession. Tasks are handed over with start() and withdrawn with cancel() from any
// thread. One engine thread at a time leads: it alone touches the libcurl handles. The
// engine completes each task it started once its transfer ends (see URLSession.h for what
// the completion gets), or as soon as the whole body a final, unchunked reply declared has
// arrived, before the connection is closed; a task completed meanwhile (cancelled) is not
// completed again.
//
// A completion is a hand-off: queued on its session's queue, it wakes a worker, which in
// turn wakes whoever waits for the reply. When the leader has no other transfer running and
// the completion's queue could run it on the calling thread (dispatch::Queue::
// runHereWhenIdle), the leader runs it itself, in the queue's turn, and the worker is not
// woken. It steps out of the lead for that time: a command posted meanwhile offers the lead
// to a thread standing by (a new one when none does), and the first of that thread and the
// leader back from the completion takes it, so a completion that takes long or waits for
// another transfer holds nothing up.

#include <condition_variable>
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
    // Taken: a thread leads. Vacant: the leader runs a completion and nothing waits for the
    // engine. Offered: something does, and a thread standing by is woken to take the lead.
    enum class Lead { Taken, Vacant, Offered };

    CurlEngine();
    void post(std::variant<Start, Cancel> command) EXCLUDES(mutex_);
    // An engine thread's life: it leads while it has the lead, and stands by once another
    // took it while it ran a completion. `leading`: it starts with the lead.
    void serve(bool leading) EXCLUDES(mutex_);
    // Drives the transfers; returns once this thread has lost the lead.
    void lead() EXCLUDES(mutex_);
    // Runs the completions the last pass gave (Loop::deliveries), the last one here when it
    // may (see above); answers whether this thread still leads.
    bool deliver() EXCLUDES(mutex_);
    // Waits for an offered lead and takes it; false (the thread ends) when another thread
    // stands by already.
    bool standBy() EXCLUDES(mutex_);
    // Offers the free lead; answers whether a thread has to be started to take it.
    bool offerLead() REQUIRES(mutex_);
    void startThread(bool leading);

    dispatch::Mutex mutex_;
    std::condition_variable_any offered_;
    std::deque<std::variant<Start, Cancel>> commands_ GUARDED_BY(mutex_);
    Lead lead_ GUARDED_BY(mutex_) = Lead::Taken;
    int standingBy_ GUARDED_BY(mutex_) = 0;
    Loop* loop_;        // touched by the leading thread only; lives as long as the process
    const int wakeFd_;  // an eventfd the leader polls beside the transfers' sockets
};

}  // namespace foundation::detail
