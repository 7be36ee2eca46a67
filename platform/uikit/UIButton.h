#pragma once
// uikit::UIButton: a control with a title and a title colour per control state (a
// state without its own falls back to the normal state's). Its title label always
// shows the title of the current state. A tap sends the touch-up-inside actions.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIControl.h"
#include "platform/uikit/UILabel.h"

namespace uikit {

enum class UIButtonType { Custom = 0, System = 1 };

class UIButton : public UIControl {
public:
    explicit UIButton(UIButtonType type = UIButtonType::System, CGRect frame = {});

    void setTitle(std::optional<std::string> title, UIControlState state);
    std::optional<std::string> titleForState(UIControlState state) const;
    std::optional<std::string> currentTitle() const { return titleForState(state()); }

    void setTitleColor(std::optional<UIColor> color, UIControlState state);
    std::optional<UIColor> titleColorForState(UIControlState state) const;
    std::optional<UIColor> currentTitleColor() const { return titleColorForState(state()); }

    std::shared_ptr<UILabel> titleLabel() const { return titleLabel_; }

    void setEnabled(bool enabled) override;

private:
    void refreshTitleLabel();

    std::map<UIControlState, std::string> titles_;
    std::map<UIControlState, UIColor> titleColors_;
    std::shared_ptr<UILabel> titleLabel_ = std::make_shared<UILabel>();
};

}  // namespace uikit
