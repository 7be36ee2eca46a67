#pragma once
// uikit::UIView: a rectangle in a tree of views. A view owns its subviews and knows
// its superview weakly; the tree's root on screen is a window.
//
// - viewWithTag(tag): the receiver when it has the tag, else the first match in a
//   depth-first walk of its subviews in order; null when none.
// - addSubview() first removes the view from an earlier superview; the hooks
//   didAddSubview / willRemoveSubview / didMoveToWindow are told as on the platform.
// - endEditing(force): makes the first responder resign when it is the receiver or
//   below it; answers whether it did (true too when nothing was being edited there).
// - A view takes touches when it and all its ancestors are shown and interactive
//   (takesTouches()); the terminal front end asks it before delivering a tap.
// Main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/CALayer.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIResponder.h"

namespace uikit {

class UIWindow;
class UIGestureRecognizer;

class UIView : public UIResponder {
public:
    UIView() = default;
    explicit UIView(CGRect frame) : frame_(frame) {}

    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    CGRect frame() const { return frame_; }
    void setFrame(CGRect frame) { frame_ = frame; }
    CGRect bounds() const { return CGRect(0, 0, frame_.size.width, frame_.size.height); }

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden) { hidden_ = hidden; }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
    const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<UIColor> color) { backgroundColor_ = std::move(color); }

    const std::optional<std::string>& accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(std::optional<std::string> label) { accessibilityLabel_ = std::move(label); }
    const std::optional<std::string>& accessibilityIdentifier() const { return accessibilityIdentifier_; }
    void setAccessibilityIdentifier(std::optional<std::string> identifier) {
        accessibilityIdentifier_ = std::move(identifier);
    }

    CALayer& layer() { return layer_; }
    const CALayer& layer() const { return layer_; }

    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();
    std::shared_ptr<UIView> viewWithTag(long tag);
    bool isDescendantOfView(const UIView& view) const;
    // The window at the root of the receiver's tree, if the tree has one.
    std::shared_ptr<UIWindow> window() const;

    bool endEditing(bool force);

    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // The size that fits the content (the current size for a plain view).
    virtual CGSize sizeThatFits(CGSize size) const;
    void sizeToFit();

    // Shown (it and its ancestors not hidden) and interactive along the whole chain.
    bool takesTouches() const;
    bool isShownOnScreen() const;

protected:
    virtual void didAddSubview(UIView& /*subview*/) {}
    virtual void willRemoveSubview(UIView& /*subview*/) {}
    virtual void didMoveToWindow() {}

private:
    void notifyWindowChange();

    long tag_ = 0;
    CGRect frame_;
    bool hidden_ = false;
    bool userInteractionEnabled_ = true;
    std::optional<UIColor> backgroundColor_;
    std::optional<std::string> accessibilityLabel_;
    std::optional<std::string> accessibilityIdentifier_;
    CALayer layer_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
};

}  // namespace uikit
