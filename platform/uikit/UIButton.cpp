/*
 * Keeps titles and title colours in maps keyed by control state and copies the current state's
 * values into the title label. Because the label holds copies, a change to the maps or the enabled
 * flag has to end in refreshTitleLabel().
 */
#include "platform/uikit/UIButton.h"

namespace uikit {

UIButton::UIButton(UIButtonType type, CGRect frame) : UIControl(frame) {
    if (type == UIButtonType::System) {
        titleColors_.emplace(UIControlStateNormal, UIColor::systemBlueColor());
    } else {
        titleColors_.emplace(UIControlStateNormal, UIColor::whiteColor());
    }
    titleColors_.emplace(UIControlStateDisabled, UIColor::colorWithWhite(0.5, 0.35));
    refreshTitleLabel();
}

void UIButton::setTitle(std::optional<std::string> title, UIControlState state) {
    if (title) {
        titles_[state] = std::move(*title);
    } else {
        // A state without its own entry shows the normal title again; erasing the normal one
        // removes that fallback.
        titles_.erase(state);
    }
    refreshTitleLabel();
}

std::optional<std::string> UIButton::titleForState(UIControlState state) const {
    if (auto it = titles_.find(state); it != titles_.end()) return it->second;
    if (auto it = titles_.find(UIControlStateNormal); it != titles_.end()) return it->second;
    return std::nullopt;
}

void UIButton::setTitleColor(std::optional<UIColor> color, UIControlState state) {
    if (color) {
        titleColors_.insert_or_assign(state, *color);
    } else {
        titleColors_.erase(state);
    }
    refreshTitleLabel();
}

std::optional<UIColor> UIButton::titleColorForState(UIControlState state) const {
    if (auto it = titleColors_.find(state); it != titleColors_.end()) return it->second;
    if (auto it = titleColors_.find(UIControlStateNormal); it != titleColors_.end()) return it->second;
    return std::nullopt;
}

void UIButton::setEnabled(bool enabled) {
    // The base call comes first because the refresh reads state(), which is derived from the
    // enabled flag.
    UIControl::setEnabled(enabled);
    refreshTitleLabel();
}

void UIButton::refreshTitleLabel() {
    titleLabel_->setText(currentTitle());
    // With no colour found the label keeps its last one, whereas a missing title is passed on as
    // nullopt.
    if (auto color = currentTitleColor()) titleLabel_->setTextColor(*color);
}

}  // namespace uikit
