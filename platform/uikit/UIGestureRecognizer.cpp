#include "platform/uikit/UIGestureRecognizer.h"

namespace uikit {

void UIGestureRecognizer::sendActions() {
    if (!enabled_) return;
    auto actions = actions_;  // an action may add targets
    for (const auto& action : actions) action.send(*this);
}

}  // namespace uikit
