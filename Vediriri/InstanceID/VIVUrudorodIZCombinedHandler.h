#pragma once
// VIVUrudorodIZCombinedHandler: the handlers of callers who wait for one shared result.
// Handlers may be added from any thread (the list is locked). combinedHandler() takes the
// handlers added so far and answers one handler that calls each of them, in the order
// added, with the same result and error; handlers added later are not called by it.

#include <functional>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"

template <class Result>
class VIVUrudorodIZCombinedHandler {
public:
    using Handler = std::function<void(Result result, foundation::ErrorPtr error)>;

    // An empty handler is ignored.
    void addHandler(Handler handler) {
        if (!handler) return;
        dispatch::MutexLock lock(mutex_);
        handlers_.push_back(std::move(handler));
    }

    Handler combinedHandler() const {
        std::vector<Handler> handlers = this->handlers();
        return [handlers = std::move(handlers)](Result result, foundation::ErrorPtr error) {
            for (const auto& handler : handlers) handler(result, error);
        };
    }

    std::vector<Handler> handlers() const {
        dispatch::MutexLock lock(mutex_);
        return handlers_;
    }

private:
    mutable dispatch::Mutex mutex_;
    std::vector<Handler> handlers_ GUARDED_BY(mutex_);
};
