#pragma once
// uikit::UIGestureRecognizer: recognises a gesture on the view it is attached to and
// sends its actions. UITapGestureRecognizer recognises a tap; the terminal front end
// delivers one with recognizeTap() when the view takes touches.

#include <memory>
#include <vector>

#include "platform/uikit/TargetAction.h"
#include "platform/uikit/UIResponder.h"

namespace uikit {

class UIView;

class UIGestureRecognizer : public runtime::Object {
public:
    UIGestureRecognizer() = default;
    explicit UIGestureRecognizer(TargetAction action) { actions_.push_back(std::move(action)); }

    void addTarget(TargetAction action) { actions_.push_back(std::move(action)); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    std::shared_ptr<UIView> view() const { return view_.lock(); }

protected:
    // Sends every action (when enabled); the sender is the recogniser.
    void sendActions();

private:
    friend class UIView;
    std::vector<TargetAction> actions_;
    std::weak_ptr<UIView> view_;
    bool enabled_ = true;
};

class UITapGestureRecognizer : public UIGestureRecognizer {
public:
    using UIGestureRecognizer::UIGestureRecognizer;
    // A tap on the recogniser's view was recognised.
    void recognizeTap() { sendActions(); }
};

}  // namespace uikit
