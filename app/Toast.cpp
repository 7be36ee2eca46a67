/*
 * Puts a short text over the key window and takes it away later. Showing and removing share no
 * pointer: both look the window up afresh and know the label by its tag.
 */
#include "app/Toast.h"

#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIWindow.h"

namespace {

constexpr double kToastDuration = 2.0;

void removeToast() {
    auto window = uikit::UIApplication::sharedApplication()->keyWindow();
    if (!window) return;
    if (auto toast = window->viewWithTag(kToastTag)) toast->removeFromSuperview();
}

}  // namespace

void displayToastMsgFor2mins(const std::string& error) {
    dispatch::Queue::main()->async([error] {
        auto window = uikit::UIApplication::sharedApplication()->keyWindow();
        if (!window) return;
        // Runs before the new label gets the same tag; otherwise two views would carry it and the
        // lookup could find either.
        removeToast();
        auto frame = window->frame();
        // The top edge sits at mid-height: a window 800 high gives a band from 400 to 500.
        auto label = std::make_shared<uikit::UILabel>(uikit::CGRect(0, frame.size.height / 2, frame.size.width, 100));
        label->setBackgroundColor(uikit::UIColor::colorWithRed(0, 0, 0, 0.7));
        label->setTag(kToastTag);
        label->setText(error);
        label->setTextColor(uikit::UIColor::whiteColor());
        label->setAccessibilityIdentifier("Toast");
        window->addSubview(label);
        dispatch::Queue::main()->after(kToastDuration, removeToast);
    });
}
