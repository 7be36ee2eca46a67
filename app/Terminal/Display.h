#pragma once
// terminal::Display: shows the app's UI as "ui| " lines. It is told of changes by the
// platform (toasts appearing and going, alerts opening and closing, tab changes, the
// permission prompt, local notifications the app schedules: "local notification " and the
// notification's one-line description) and renders the whole screen on request (show()).
// Every line goes to the output given at creation. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/DisplayObserver.h"

namespace terminal {

class Display : public uikit::DisplayObserver, public std::enable_shared_from_this<Display> {
public:
    using Output = std::function<void(const std::string& line)>;
    explicit Display(Output output) : output_(std::move(output)) {}

    // One "ui| " line.
    void line(const std::string& text) const;
    void lines(const std::vector<std::string>& texts) const;

    // The tab bar, the visible screen, the open alert, toasts and an open prompt.
    void show() const;
    void showPermissionPrompt(uint32_t options) const;

    void windowDidAddSubview(uikit::UIWindow& window, uikit::UIView& subview) override;
    void windowWillRemoveSubview(uikit::UIWindow& window, uikit::UIView& subview) override;
    void windowDidBecomeKey(uikit::UIWindow& window) override;
    void didPresent(uikit::UIViewController& presenting, uikit::UIViewController& presented) override;
    void didDismiss(uikit::UIViewController& presented) override;
    void didSelectTab(uikit::UITabBarController& controller) override;
    void didScheduleLocalNotification(const uikit::UILocalNotification& notification) override;

private:
    std::string describeOverlay(const uikit::UIView& view) const;
    Output output_;
};

}  // namespace terminal
