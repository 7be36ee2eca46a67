#pragma once
// AgentViewController: the agent screen, the second tab.
//
// The agent names the customer to work on in a local login dialog ("Registration":
// name, phone number, password; "Login" enabled once the phone number has more than 10
// characters), which only stores the phone number; nothing is sent. The SSN, DOB and
// address checks ask the central service to send the customer an attestation push; the
// fraud notification and the outbound call go to the call manager. Every request first
// switches the tab bar to the customer tab (index 0), where the same tester answers the
// pushes; a screen outside a tab bar sends without switching.
//
// Looks, redrawn at each appearance, after "Login" and after the reset:
// - inactive (an appearance with no stored phone number): the five request buttons grey
//   and untouchable, the check images hidden, the three VerificationStatus flags cleared;
// - active: outbound, fraud and reset dark blue, outbound and fraud touchable; each check
//   green, untouchable and with its image shown when its flag is set, else yellow,
//   touchable and without image.
// The reset clears the flags and shows the active look, with or without a phone number.
// registerButton is styled grey and never takes touches; the login dialog has a control
// of its own. Outlets are weak; a missing outlet is left alone. Main thread only.

#include <memory>
#include <string>

#include "app/Network/EndPoint/EndPointConfig.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIViewController.h"

class AgentViewController : public uikit::UIViewController {
public:
    using Sender = std::shared_ptr<runtime::Object>;

    // Outlets.
    std::shared_ptr<uikit::UIButton> registerButton() const { return registerButton_.lock(); }
    void setRegisterButton(const std::shared_ptr<uikit::UIButton>& b) { registerButton_ = b; }
    std::shared_ptr<uikit::UIButton> fraudNotificationButton() const { return fraudNotificationButton_.lock(); }
    void setFraudNotificationButton(const std::shared_ptr<uikit::UIButton>& b) { fraudNotificationButton_ = b; }
    std::shared_ptr<uikit::UIButton> ssnVerificationButton() const { return ssnVerificationButton_.lock(); }
    void setSsnVerificationButton(const std::shared_ptr<uikit::UIButton>& b) { ssnVerificationButton_ = b; }
    std::shared_ptr<uikit::UIButton> outboundCallButton() const { return outboundCallButton_.lock(); }
    void setOutboundCallButton(const std::shared_ptr<uikit::UIButton>& b) { outboundCallButton_ = b; }
    std::shared_ptr<uikit::UIButton> dobVerificationButton() const { return dobVerificationButton_.lock(); }
    void setDobVerificationButton(const std::shared_ptr<uikit::UIButton>& b) { dobVerificationButton_ = b; }
    std::shared_ptr<uikit::UIButton> addressVerificationButton() const { return addressVerificationButton_.lock(); }
    void setAddressVerificationButton(const std::shared_ptr<uikit::UIButton>& b) { addressVerificationButton_ = b; }
    std::shared_ptr<uikit::UIButton> resetVerificationButton() const { return resetVerificationButton_.lock(); }
    void setResetVerificationButton(const std::shared_ptr<uikit::UIButton>& b) { resetVerificationButton_ = b; }
    std::shared_ptr<uikit::UIImageView> ssnVerificationImage() const { return ssnVerificationImage_.lock(); }
    void setSsnVerificationImage(const std::shared_ptr<uikit::UIImageView>& v) { ssnVerificationImage_ = v; }
    std::shared_ptr<uikit::UIImageView> dobVerificationImage() const { return dobVerificationImage_.lock(); }
    void setDobVerificationImage(const std::shared_ptr<uikit::UIImageView>& v) { dobVerificationImage_ = v; }
    std::shared_ptr<uikit::UIImageView> addressVerificationImage() const { return addressVerificationImage_.lock(); }
    void setAddressVerificationImage(const std::shared_ptr<uikit::UIImageView>& v) { addressVerificationImage_ = v; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Actions (the sender is ignored).
    void registerAction(const Sender& sender);
    void triggerSSNVerificationAction(const Sender& sender);
    void triggerDOBVerificationAction(const Sender& sender);
    void triggerAddressVerificationAction(const Sender& sender);
    void triggerFraudNotificationAction(const Sender& sender);
    void outboundCallTriggerAction(const Sender& sender);
    void resetVerificationAction(const Sender& sender);

    void showRegistrationPopup();
    void setupButtonLayout();
    // true: the active look; false: the inactive one.
    void toggleAgentActions(bool value);
    void setActive();
    void setInactive();
    void resetVerificationStatusImageCheck();
    // An attestation request of the type ("SSN", "DOB" or "Address").
    void triggerVerificationNotification(const std::string& notificationType, EndPointConfig requestType);
    void switchToClientView();

private:
    std::weak_ptr<uikit::UIButton> registerButton_;
    std::weak_ptr<uikit::UIButton> fraudNotificationButton_;
    std::weak_ptr<uikit::UIButton> ssnVerificationButton_;
    std::weak_ptr<uikit::UIButton> outboundCallButton_;
    std::weak_ptr<uikit::UIButton> dobVerificationButton_;
    std::weak_ptr<uikit::UIButton> addressVerificationButton_;
    std::weak_ptr<uikit::UIButton> resetVerificationButton_;
    std::weak_ptr<uikit::UIImageView> ssnVerificationImage_;
    std::weak_ptr<uikit::UIImageView> dobVerificationImage_;
    std::weak_ptr<uikit::UIImageView> addressVerificationImage_;
};
