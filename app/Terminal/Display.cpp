/*
 * Prints two kinds of report: show() walks the current window from tab bar to overlays, while the
 * observer callbacks print what has just changed. The objects come from the Screen functions and
 * their texts from the Rendering functions, so the display remembers nothing about the UI and
 * output_ is its one field. The window callbacks pass over the views that belong to controllers,
 * since show(), didPresent() and didSelectTab() print those as screens.
 */
#include "app/Terminal/Display.h"

#include "app/Terminal/Rendering.h"
#include "app/Terminal/Screen.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UILocalNotification.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace terminal {

void Display::line(const std::string& text) const { output_("ui| " + text); }

void Display::lines(const std::vector<std::string>& texts) const {
    for (const auto& text : texts) line(text);
}

std::string Display::describeOverlay(const uikit::UIView& view) const {
    // A label lying directly on the window is taken for a toast; a view of another kind gets the
    // general description.
    if (auto* label = dynamic_cast<const uikit::UILabel*>(&view)) return "toast \"" + label->text().value_or("") + "\"";
    return "overlay " + describeView(view);
}

void Display::show() const {
    auto window = uikit::UIWindow::keyWindow();
    if (!window) {
        line("no window on screen");
        return;
    }
    if (auto tabs = tabBar()) line(renderTabBar(*tabs));
    if (auto controller = visibleController()) {
        line(renderScreenTitle(*controller));
        lines(renderTree(*controller->view()));
    }
    if (auto alert = openAlert()) lines(renderAlert(*alert));
    for (const auto& subview : window->subviews()) {
        // The window's subviews include the controllers' own views, whose contents are rendered as
        // screens; without this check they would be listed again as overlays.
        if (!subview->isHidden() && !isControllerView(*window, *subview)) line(describeOverlay(*subview));
    }
    if (usernotifications::UNUserNotificationCenter::currentNotificationCenter()->isPromptOpen()) {
        line("permission prompt open: allow | deny");
    }
}

void Display::showPermissionPrompt(uint32_t options) const {
    std::string asked;
    if (options & usernotifications::UNAuthorizationOptionAlert) asked += "alerts";
    // The separator depends on what is already there: alert and badge give "alerts, badges", badge
    // alone gives "badges".
    if (options & usernotifications::UNAuthorizationOptionSound) asked += asked.empty() ? "sounds" : ", sounds";
    if (options & usernotifications::UNAuthorizationOptionBadge) asked += asked.empty() ? "badges" : ", badges";
    line("permission prompt: the app would like to send you notifications (" + asked + "): allow | deny");
}

void Display::windowDidAddSubview(uikit::UIWindow& window, uikit::UIView& subview) {
    if (!isControllerView(window, subview)) line(describeOverlay(subview));
}

void Display::windowWillRemoveSubview(uikit::UIWindow& window, uikit::UIView& subview) {
    if (!isControllerView(window, subview)) line(describeOverlay(subview) + " gone");
}

void Display::windowDidBecomeKey(uikit::UIWindow&) {
    // The window's screens appear right after this; show them once they have.
    std::weak_ptr<Display> weakSelf = shared_from_this();
    // The queued block holds the display weakly, so it does not keep a dropped display alive and
    // then simply prints nothing.
    dispatch::Queue::main()->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->show();
    });
}

void Display::didPresent(uikit::UIViewController&, uikit::UIViewController& presented) {
    if (auto* alert = dynamic_cast<uikit::UIAlertController*>(&presented)) {
        lines(renderAlert(*alert));
    } else {
        line(renderScreenTitle(presented) + " presented");
        lines(renderTree(*presented.view()));
    }
}

void Display::didDismiss(uikit::UIViewController& presented) {
    if (auto* alert = dynamic_cast<uikit::UIAlertController*>(&presented)) {
        // The alert is named by its title alone, and one without a title prints as alert ""
        // closed.
        line("alert \"" + alert->title().value_or("") + "\" closed");
    } else {
        line(renderScreenTitle(presented) + " dismissed");
    }
}

void Display::didSelectTab(uikit::UITabBarController& controller) {
    line(renderTabBar(controller));
    if (auto selected = controller.selectedViewController()) {
        line(renderScreenTitle(*selected));
        lines(renderTree(*selected->view()));
    }
}

void Display::didScheduleLocalNotification(const uikit::UILocalNotification& notification) {
    line("local notification " + notification.description());
}

}  // namespace terminal
