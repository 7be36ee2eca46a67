#pragma once
// uikit::TargetAction: one target-action pair of a control or gesture recogniser. The
// target is held weakly (a control does not own its target); an action whose target
// is gone does nothing. The action is a member function of the target taking nothing
// or the sender (cast to the type the action names, null when it is not one).

#include <functional>
#include <memory>

#include "platform/runtime/Object.h"

namespace uikit {

class TargetAction {
public:
    template <class T>
    TargetAction(const std::shared_ptr<T>& target, void (T::*action)())
        : target_(target),
          send_([action](void* receiver, runtime::Object&) { (static_cast<T*>(receiver)->*action)(); }) {}

    template <class T, class S>
    TargetAction(const std::shared_ptr<T>& target, void (T::*action)(const std::shared_ptr<S>&))
        : target_(target), send_([action](void* receiver, runtime::Object& sender) {
              (static_cast<T*>(receiver)->*action)(std::dynamic_pointer_cast<S>(sender.shared_from_this()));
          }) {}

    // Sends the action to the target with the sender; false when the target is gone.
    bool send(runtime::Object& sender) const {
        auto target = target_.lock();
        if (!target) return false;
        send_(target.get(), sender);
        return true;
    }

private:
    std::weak_ptr<void> target_;
    std::function<void(void*, runtime::Object&)> send_;
};

}  // namespace uikit
