#pragma once
// VIVUrudorodIZCombinedHandler: the handlers of callers who wait for one shared result.
// Handlers may be added from any thread (the list is locked). combinedHandler() takes the
// handlers added so far and answers one handler that calls each of them, in the order
// added, with the same result and error; handlers added later are not called by it.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"

template <class Result>
class VIVUrudorodIZCombinedHandler {
public:
    using Handler = std::function<void(Result result, foundation::ErrorPtr error)>;

    // An empty handler is ignored.
    void addHandler(Handler handler) {
        if (!handler) return;
        std::lock_guard lock(mutex_);
        handlers_.push_back(std::move(handler));
    }

    Handler combinedHandler() const {
        std::vector<Handler> handlers = this->handlers();
        return [handlers = std::move(handlers)](Result result, foundation::ErrorPtr error) {
            for (const auto& handler : handlers) handler(result, error);
        };
    }

    std::vector<Handler> handlers() const {
        std::lock_guard lock(mutex_);
        return handlers_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Handler> handlers_;
};
