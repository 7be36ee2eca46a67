/*
 * Builds the view trees of the three screens in code and connects their controls to the
 * controllers. Each build function makes a root view, lets a Column stack the controls from top to
 * bottom, and passes the results to the controller's outlet setters. The Column's running y
 * position links the calls, so their order is the order on screen. The root view owns the
 * controls, and the caller has to keep the view it gets back.
 */
#include "app/Interface/ScreenLayouts.h"

#include "app/Agent/AgentViewController.h"
#include "app/SDK/SDKViewController.h"
#include "app/Settings/SettingsViewController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"

namespace {

constexpr uikit::CGFloat kMargin = 24;
constexpr uikit::CGFloat kRowHeight = 44;
// Leaves one margin on each side, so full-width rows are centred.
constexpr uikit::CGFloat kRowWidth = uikit::kScreenWidth - 2 * kMargin;

std::shared_ptr<uikit::UIView> screenView(const char* identifier) {
    auto view = std::make_shared<uikit::UIView>(uikit::CGRect(0, 0, uikit::kScreenWidth, uikit::kScreenHeight));
    view->setBackgroundColor(uikit::UIColor::whiteColor());
    view->setAccessibilityIdentifier(identifier);
    return view;
}

// The screen's rows, top to bottom.
class Column {
public:
    // y_ is the top of the next free row throughout. Each row moves it down, and nothing moves it
    // back.
    explicit Column(std::shared_ptr<uikit::UIView> view, uikit::CGFloat top = 80) : view_(std::move(view)), y_(top) {}

    template <class Controller, class Action>
    std::shared_ptr<uikit::UIButton> button(const char* identifier, const char* title, Controller& controller,
                                            Action action, uikit::CGFloat width = kRowWidth) {
        auto button = std::make_shared<uikit::UIButton>(uikit::UIButtonType::System, nextRow(width));
        button->setAccessibilityIdentifier(identifier);
        button->setTitle(title, uikit::UIControlStateNormal);
        // Needs a controller already owned by a shared_ptr, and one whose real type is Controller,
        // since the cast is not checked.
        auto target = std::static_pointer_cast<Controller>(controller.shared_from_this());
        button->addTarget(uikit::TargetAction(target, action), uikit::UIControlEventTouchUpInside);
        // The view takes ownership here. The agent controller's outlets are weak, so a button left
        // out of the view would vanish once the caller's pointer ended.
        view_->addSubview(button);
        return button;
    }

    // A check mark at the right of the last row, hidden until a check is confirmed.
    std::shared_ptr<uikit::UIImageView> checkMark(const char* identifier) {
        // Steps back over the last row's height and its gap of 12 to reach that row's top. With a
        // button at 80, y_ is 136 and the mark lands at 136 - 44 - 12 = 80. It must follow its
        // button directly, and y_ stays unchanged.
        auto image = std::make_shared<uikit::UIImageView>(
            uikit::CGRect(uikit::kScreenWidth - kMargin - kRowHeight, y_ - kRowHeight - 12, kRowHeight, kRowHeight));
        image->setAccessibilityIdentifier(identifier);
        image->setImage(uikit::UIImage::imageNamed("checkmark.circle.fill"));
        image->setHidden(true);
        view_->addSubview(image);
        return image;
    }

    // A caption label and a text field below it.
    std::shared_ptr<uikit::UITextField> field(const char* identifier, const char* caption,
                                              uikit::UIKeyboardType keyboard) {
        // The small gap of 4 ties the caption to its field. Starting at 80, the label is at 80,
        // the field at 128 and the next row at 184, so a captioned field uses 104 in all.
        auto label = std::make_shared<uikit::UILabel>(nextRow(kRowWidth, 4));
        label->setText(caption);
        view_->addSubview(label);
        auto field = std::make_shared<uikit::UITextField>(nextRow());
        field->setAccessibilityIdentifier(identifier);
        field->setKeyboardType(keyboard);
        view_->addSubview(field);
        return field;
    }

    template <class View>
    std::shared_ptr<View> centred(std::shared_ptr<View> view, uikit::CGFloat size) {
        // Places a square in the middle of the screen's width, replacing any frame the view had.
        // It moves y_ by the square's own size plus 12 instead of the fixed row height.
        view->setFrame(uikit::CGRect((uikit::kScreenWidth - size) / 2, y_, size, size));
        y_ += size + 12;
        view_->addSubview(view);
        return view;
    }

private:
    // Hands out the row at the current y_ and then advances by the height plus the gap, 56 with
    // the defaults. A narrower width shortens the row on the right, as the left edge stays at the
    // margin.
    uikit::CGRect nextRow(uikit::CGFloat width = kRowWidth, uikit::CGFloat gap = 12) {
        uikit::CGRect row(kMargin, y_, width, kRowHeight);
        y_ += kRowHeight + gap;
        return row;
    }

    std::shared_ptr<uikit::UIView> view_;
    uikit::CGFloat y_;
};

}  // namespace

std::shared_ptr<uikit::UIView> buildCustomerScreen(SDKViewController& controller) {
    auto view = screenView("customerView");
    // Starts lower than the other screens. The picture takes 120 to 240, and the gap of 12 puts
    // the register button at 252.
    Column column(view, 120);
    auto picture = std::make_shared<uikit::UIImageView>();
    picture->setAccessibilityIdentifier("profileImageView");
    picture->setImage(uikit::UIImage::imageNamed("profile"));
    controller.setProfileImageView(column.centred(picture, 120));
    controller.setRegisterCustomerButton(
        column.button("registerCustomerButton", "Register", controller, &SDKViewController::registerPhoneAction));
    return view;
}

std::shared_ptr<uikit::UIView> buildAgentScreen(AgentViewController& controller) {
    auto view = screenView("agentView");
    Column column(view);
    using Agent = AgentViewController;
    // The registration button is shown but never taken; the login dialog has this control.
    column.button("agentLoginButton", "Agent Login", controller, &Agent::registerAction);
    // Shares its action with the login button above. Only this one is given to an outlet, so only
    // this one is greyed and closed by setupButtonLayout.
    auto registerButton = column.button("registerButton", "Register", controller, &Agent::registerAction);
    controller.setRegisterButton(registerButton);

    // Makes room for the check mark beside the button. With a screen width W the button ends at W
    // - 76 and the mark begins at W - 68, which leaves a gap of 8.
    const uikit::CGFloat checkWidth = kRowWidth - kRowHeight - 8;
    controller.setSsnVerificationButton(column.button("ssnVerificationButton", "SSN Verification", controller,
                                                      &Agent::triggerSSNVerificationAction, checkWidth));
    // The SSN button is the third row, at 192, and leaves y_ at 248, so its mark goes to 248 - 56
    // = 192. Another row added between the two calls would pull the mark down to that row.
    controller.setSsnVerificationImage(column.checkMark("ssnVerificationImage"));
    controller.setDobVerificationButton(column.button("dobVerificationButton", "DOB Verification", controller,
                                                      &Agent::triggerDOBVerificationAction, checkWidth));
    controller.setDobVerificationImage(column.checkMark("dobVerificationImage"));
    controller.setAddressVerificationButton(column.button("addressVerificationButton", "Address Verification",
                                                          controller, &Agent::triggerAddressVerificationAction,
                                                          checkWidth));
    controller.setAddressVerificationImage(column.checkMark("addressVerificationImage"));
    controller.setFraudNotificationButton(column.button("fraudNotificationButton", "Fraud Notification", controller,
                                                        &Agent::triggerFraudNotificationAction));
    controller.setOutboundCallButton(
        column.button("outboundCallButton", "Outbound Call", controller, &Agent::outboundCallTriggerAction));
    controller.setResetVerificationButton(
        column.button("resetVerificationButton", "Reset Verification", controller, &Agent::resetVerificationAction));
    return view;
}

std::shared_ptr<uikit::UIView> buildSettingsScreen(SettingsViewController& controller) {
    auto view = screenView("settingsView");
    Column column(view);
    using Settings = SettingsViewController;
    // Three captioned fields of 104 each, from 80, put the update button at 392 and the restore
    // button at 448.
    controller.setTolvaBankURLTextField(column.field("tolvaBankURLTextField", "Bank URL", uikit::UIKeyboardType::URL));
    controller.setCMURLTextField(column.field("CMURLTextField", "Call Manager URL", uikit::UIKeyboardType::URL));
    controller.setCentralURLTextField(
        column.field("centralURLTextField", "Central Service URL", uikit::UIKeyboardType::URL));
    controller.setUpdateURLButton(
        column.button("updateURLButton", "Update URLs", controller, &Settings::updateURLAction));
    controller.setResetDefaultsButton(
        column.button("resetDefaultsButton", "Restore Defaults", controller, &Settings::resetDefaultURLAction));
    // The customer part goes on in the same column: name from 504, phone number from 608, and the
    // reset button at 712, ending at 756. A row added higher up pushes all of these down.
    controller.setNameTextField(column.field("nameTextField", "Customer Name", uikit::UIKeyboardType::Default));
    controller.setPhoneNumberTextField(
        column.field("phoneNumberTextField", "Phone Number", uikit::UIKeyboardType::PhonePad));
    controller.setResetAgentButton(
        column.button("resetAgentButton", "Reset Agent", controller, &Settings::resetAgentAction));
    return view;
}
