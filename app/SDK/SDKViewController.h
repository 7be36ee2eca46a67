#pragma once
// SDKViewController: the customer screen, the first tab.
//
// Its register control opens the registration dialog (name and phone number, "Register"
// enabled once the phone number has more than 10 characters); "Register" stores both
// (the name as "Bank Customer" when the field has no text) and registers the phone with
// the bank: POST "/customer" with the device token, the phone number, "platform" "ios",
// "unifyID" (the number without any "+") and "verification_code" (the first six
// hexadecimal digits of the number's MD5 digest, upper case); the shared completion
// reports the outcome.
//
// From the time its view has loaded it answers "showPopUp" (the verification framework's
// dialog data) by presenting the attestation dialog with the data's title and body;
// dialog data whose title, body or id is not text clears notificationObj and shows
// nothing, and data without a "notificationType" text shows nothing. A "showPopUp"
// without user info is ignored.
//
// Outlets are weak; a missing outlet is left alone. Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIViewController.h"

class SDKViewController : public uikit::UIViewController {
public:
    ~SDKViewController() override;

    std::shared_ptr<uikit::UIImageView> profileImageView() const { return profileImageView_.lock(); }
    void setProfileImageView(const std::shared_ptr<uikit::UIImageView>& view) { profileImageView_ = view; }
    std::shared_ptr<uikit::UIButton> registerCustomerButton() const { return registerCustomerButton_.lock(); }
    void setRegisterCustomerButton(const std::shared_ptr<uikit::UIButton>& button) { registerCustomerButton_ = button; }

    void viewDidLoad() override;

    // The observer of "showPopUp".
    void showPop(const foundation::Notification& notification);
    // The register control's action.
    void registerPhoneAction(const std::shared_ptr<runtime::Object>& sender);
    // The MD5 digest of the text's UTF-8 bytes (16 bytes).
    static foundation::Data MD5(const std::string& string);

    void showUserRegistrationPopup();
    void registerUserWithBank();

private:
    std::weak_ptr<uikit::UIImageView> profileImageView_;
    std::weak_ptr<uikit::UIButton> registerCustomerButton_;
    std::optional<foundation::NotificationCenter::ObserverToken> showPopUpObserver_;
};
