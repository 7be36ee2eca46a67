#pragma once
// dispatch::Group: a count of tasks in progress. enter() and leave() bracket a task;
// async() runs a block on a queue as one task. When the count drops to zero, every
// block given to notifyForTesting() is queued on its queue (at once if the count is zero already)
// and wait() returns true; wait() gives up after `timeout` seconds on the installed clock
// when one is given. A leave() without its enter() aborts. A thread blocked in wait()
// does not count as pending work (PendingWork.h).

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/detail/Waiter.h"

namespace dispatch {

class Group : public std::enable_shared_from_this<Group> {
public:
    static std::shared_ptr<Group> create();

    void enter();
    void leave();
    void async(const std::shared_ptr<Queue>& queue, Block block);
    void notifyForTesting(std::shared_ptr<Queue> queue, Block block);
    bool wait(std::optional<double> timeout = std::nullopt);

    struct Passkey {
        explicit Passkey() = default;
    };
    explicit Group(Passkey) {}

private:
    Mutex mutex_;
    long count_ GUARDED_BY(mutex_) = 0;
    std::vector<std::pair<std::shared_ptr<Queue>, Block>> notifications_ GUARDED_BY(mutex_);
    detail::WaitLine waiting_;  // joined and emptied under mutex_
};

}  // namespace dispatch
