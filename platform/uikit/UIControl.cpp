#include "platform/uikit/UIControl.h"

namespace uikit {

bool UIControl::hasActionsFor(uint32_t events) const {
    for (const auto& registration : targets_) {
        if (registration.events & events) return true;
    }
    return false;
}

void UIControl::sendActionsForControlEvents(uint32_t events) {
    auto registrations = targets_;   // an action may add targets
    auto self = shared_from_this();  // an action may drop the last owner of the control
    for (const auto& registration : registrations) {
        if (registration.events & events) registration.action.send(*this);
    }
}

}  // namespace uikit
