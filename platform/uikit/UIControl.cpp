#include "platform/uikit/UIControl.h"

namespace uikit {

void UIControl::sendActionsForControlEvents(uint32_t events) {
    auto registrations = targets_;   // an action may add targets
    auto self = shared_from_this();  // an action may drop the last owner of the control
    for (const auto& registration : registrations) {
        if (registration.events & events) registration.action.send(*this);
    }
}

}  // namespace uikit
