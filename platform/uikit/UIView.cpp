/*
 * Keeps a tree of views consistent: a parent's list owns its children, each child points back
 * weakly, and addSubview() and removeFromSuperview() change both sides together. When a subtree
 * enters or leaves a window, notifyWindowChange() walks it from the top down. The window,
 * visibility and touch queries climb the superview links at each call, so no view stores which
 * window it is in.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIWindow.h"

namespace uikit {

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    // Adding a present child again only reorders the list: with [a, b, c], adding a gives [b, c,
    // a]. No hook and no window notice runs.
    if (view->superview().get() == this) {
        // Brought to the front, as the platform does.
        auto it = std::find(subviews_.begin(), subviews_.end(), view);
        subviews_.erase(it);
        subviews_.push_back(view);
        return;
    }
    // Leaving the old parent first keeps the view out of two lists at once. A move within one
    // window therefore gives two window changes, out and in, and a first responder inside the
    // subtree is told to resign on the way out.
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<UIView>(shared_from_this());
    didAddSubview(*view);
    if (window()) view->notifyWindowChange();
}

void UIView::removeFromSuperview() {
    auto parent = superview();
    if (!parent) return;
    auto self = std::static_pointer_cast<UIView>(shared_from_this());  // keeps the view alive while it leaves
    bool hadWindow = parent->window() != nullptr;
    parent->willRemoveSubview(*this);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
    // The link is cut before the notice, because notifyWindowChange() makes a first responder
    // resign only when window() finds nothing.
    superview_.reset();
    if (hadWindow) notifyWindowChange();
}

void UIView::notifyWindowChange() {
    if (auto responder = currentFirstResponder()) {
        auto* view = dynamic_cast<UIView*>(responder.get());
        if (view && (view == this || view->isDescendantOfView(*this)) && !window()) responder->resignFirstResponder();
    }
    didMoveToWindow();
    // Walks a copy, since a child's didMoveToWindow() may add or remove subviews of this view.
    auto children = subviews_;
    for (const auto& child : children) child->notifyWindowChange();
}

std::shared_ptr<UIView> UIView::viewWithTag(long tag) {
    if (tag_ == tag) return std::static_pointer_cast<UIView>(shared_from_this());
    for (const auto& child : subviews_) {
        if (auto found = child->viewWithTag(tag)) return found;
    }
    return nullptr;
}

bool UIView::isDescendantOfView(const UIView& view) const {
    for (const UIView* current = this; current; current = current->superview_.lock().get()) {
        if (current == &view) return true;
    }
    return false;
}

// The climb starts at the receiver, so a window answers itself. The receiver must already be owned
// by a shared_ptr.
std::shared_ptr<UIWindow> UIView::window() const {
    std::shared_ptr<const UIView> current = std::static_pointer_cast<const UIView>(shared_from_this());
    while (current) {
        if (auto window = std::dynamic_pointer_cast<const UIWindow>(current)) {
            return std::const_pointer_cast<UIWindow>(window);
        }
        current = current->superview();
    }
    return nullptr;
}

bool UIView::endEditing(bool /*force*/) {
    auto responder = currentFirstResponder();
    auto* view = dynamic_cast<UIView*>(responder.get());
    // A first responder that is not a view, or lies outside this subtree, is left alone and the
    // answer is true.
    if (!view || !view->isDescendantOfView(*this)) return true;
    return responder->resignFirstResponder();
}

void UIView::addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer) {
    if (!recognizer) return;
    // A recognizer belongs to one view at a time, so it leaves the earlier list first. Adding it
    // again to the same view moves it to the end instead of listing it twice.
    if (auto previous = recognizer->view()) {
        auto& list = previous->recognizers_;
        list.erase(std::remove(list.begin(), list.end(), recognizer), list.end());
    }
    recognizer->view_ = std::static_pointer_cast<UIView>(shared_from_this());
    recognizers_.push_back(recognizer);
}

CGSize UIView::sizeThatFits(CGSize) const { return frame_.size; }

void UIView::sizeToFit() { frame_.size = sizeThatFits(frame_.size); }

bool UIView::isShownOnScreen() const {
    auto host = window();
    if (!host || !host->isVisible()) return false;
    // The chain includes the receiver and the window itself, so one hidden view anywhere on it
    // hides everything below.
    for (const UIView* current = this; current; current = current->superview_.lock().get()) {
        if (current->hidden_) return false;
    }
    return true;
}

bool UIView::takesTouches() const {
    if (!isShownOnScreen()) return false;
    for (const UIView* current = this; current; current = current->superview_.lock().get()) {
        if (!current->userInteractionEnabled_) return false;
    }
    return true;
}

}  // namespace uikit
