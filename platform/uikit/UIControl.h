#pragma once
// uikit::UIControl: a view that sends actions to targets for control events. A disabled
// control sends nothing in answer to touches (the front end refuses the touch); code
// may still send actions with sendActionsForControlEvents.

#include <cstdint>
#include <vector>

#include "platform/uikit/TargetAction.h"
#include "platform/uikit/UIView.h"

namespace uikit {

enum UIControlEvents : uint32_t {
    UIControlEventTouchDown = 1u << 0,
    UIControlEventTouchUpInside = 1u << 6,
    UIControlEventValueChanged = 1u << 12,
    UIControlEventEditingDidBegin = 1u << 16,
    UIControlEventEditingChanged = 1u << 17,
    UIControlEventEditingDidEnd = 1u << 18,
    UIControlEventEditingDidEndOnExit = 1u << 19,
};

enum UIControlState : uint32_t {
    UIControlStateNormal = 0,
    UIControlStateHighlighted = 1u << 0,
    UIControlStateDisabled = 1u << 1,
    UIControlStateSelected = 1u << 2,
};

class UIControl : public UIView {
public:
    using UIView::UIView;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool enabled) { enabled_ = enabled; }
    UIControlState state() const { return enabled_ ? UIControlStateNormal : UIControlStateDisabled; }

    void addTarget(TargetAction action, uint32_t events) { targets_.push_back({std::move(action), events}); }
    // Sends the actions registered for any of the events, in the order they were added.
    void sendActionsForControlEvents(uint32_t events);

private:
    struct Registration {
        TargetAction action;
        uint32_t events;
    };
    bool enabled_ = true;
    std::vector<Registration> targets_;
};

}  // namespace uikit
