/*
 * Runs the customer screen's two flows. In the first, the registration dialog stores the name and
 * phone number, and registerUserWithBank() reads the number back from the store to build the
 * request. In the second, a pop-up notification is checked by showPop(), copied into
 * notificationObj and handed to AlertView, which takes the body from that global. The observer is
 * added when the view loads and removed by the destructor.
 */
#include "app/SDK/SDKViewController.h"

#include <cctype>

#include "app/AppDelegate.h"
#include "app/Console.h"
#include "app/Describing.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/Network/NetworkManager.h"
#include "app/NotificationAlert/AlertView.h"
#include "app/PushGlobals.h"
#include "app/RequestCompletion.h"
#include "app/SDK/CustomerID.h"
#include "app/SDK/RegistrationAlertController.h"
#include "app/UniversalConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/Text.h"

namespace {

// The text under the key, "" when the key is missing; nullopt when it holds something else.
std::optional<std::string> textOrEmpty(const foundation::Dictionary& dialogData, std::string_view key) {
    auto entry = dialogData.find(key);
    if (entry == dialogData.end()) return std::string();
    if (const std::string* text = entry->second.string()) return *text;
    return std::nullopt;
}

std::string uppercased(std::string text) {
    // toupper() is undefined for negative values other than EOF, hence the cast to unsigned char.
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

SDKViewController::~SDKViewController() {
    // The token is empty if the view never loaded, and then there is nothing to remove.
    if (showPopUpObserver_) foundation::NotificationCenter::defaultCenter().removeObserver(*showPopUpObserver_);
}

void SDKViewController::viewDidLoad() {
    dispatch::Queue::main()->assertCurrent();
    UIViewController::viewDidLoad();
    if (auto image = profileImageView()) setCircularImage(*image);
    // The notification centre holds the handler, so a strong capture would keep the screen alive
    // and its destructor, which removes the observer, would not run.
    std::weak_ptr<SDKViewController> weakSelf = std::static_pointer_cast<SDKViewController>(shared_from_this());
    showPopUpObserver_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kShowPopUpNotification, {}, [weakSelf](const foundation::Notification& notification) {
            if (auto self = weakSelf.lock()) self->showPop(notification);
        });
}

void SDKViewController::showPop(const foundation::Notification& notification) {
    dispatch::Queue::main()->assertCurrent();
    const foundation::Dictionary& dialogData = notification.userInfo;
    if (dialogData.empty()) return;
    print("Notification Type:" + describing(notificationType));

    auto title = textOrEmpty(dialogData, "title");
    auto body = textOrEmpty(dialogData, "body");
    auto id = textOrEmpty(dialogData, "notificationId");
    // A missing key counts as "" and passes; only an entry of another kind ends here. All three
    // are checked before the global is written, so it is not left half filled.
    if (!title || !body || !id) {
        notificationObj.reset();
        return;
    }
    // Must come before presentAlert(), because the dialog's set-up and length rule read this body.
    notificationObj = NotificationObject{*title, *body, *id};

    auto type = dialogData.find("notificationType");
    // Returning here leaves the new notificationObj in place although no dialog is shown.
    if (type == dialogData.end() || !type->second.isString()) return;
    AlertView::presentAlert(std::static_pointer_cast<SDKViewController>(shared_from_this()), notificationObj->title,
                            notificationObj->body, *type->second.string());
}

void SDKViewController::registerPhoneAction(const std::shared_ptr<runtime::Object>&) {
    dispatch::Queue::main()->assertCurrent();
    showUserRegistrationPopup();
}

foundation::Data SDKViewController::MD5(const std::string& string) {
    return foundation::digest(foundation::DigestAlgorithm::MD5, string);
}

void SDKViewController::showUserRegistrationPopup() {
    dispatch::Queue::main()->assertCurrent();
    auto alert = makeRegistrationAlert();
    // The handler keeps the fields, not the alert, which owns the handler.
    auto nameField = alert->textFields()[0];
    // The indexes follow the order in which makeRegistrationAlert() adds the fields: name, then
    // phone.
    auto phoneField = alert->textFields()[1];
    std::weak_ptr<SDKViewController> weakSelf = std::static_pointer_cast<SDKViewController>(shared_from_this());
    auto registerAction = uikit::UIAlertAction::actionWithTitle(
        "Register", uikit::UIAlertActionStyle::Default, [weakSelf, nameField, phoneField](const auto&) {
            URLConstants().setCustomerName(nameField->text().value_or(std::string(URLConstants::defaultCustomerName)));
            // Stored before registerUserWithBank() runs, since that method takes the number from
            // the store, not from the field.
            URLConstants().setUserMobileNumber(phoneField->text().value_or(""));
            // If the screen has gone, the details stay stored but no registration is sent.
            if (auto self = weakSelf.lock()) self->registerUserWithBank();
        });
    // Has to be added before "Cancel": textDidChangeInLoginAlert() switches the first action,
    // whichever it is.
    alert->addAction(registerAction);
    // Starts disabled because the change handler runs only on an edit; the first edit that passes
    // the phone rule enables it.
    registerAction->setEnabled(false);
    alert->addAction(uikit::UIAlertAction::actionWithTitle("Cancel", uikit::UIAlertActionStyle::Cancel));
    presentViewController(alert, true);
}

void SDKViewController::registerUserWithBank() {
    dispatch::Queue::main()->assertCurrent();
    std::string phoneNumber = URLConstants().getUserMobileNumber();
    std::string unifyID = customerID(phoneNumber);
    // The digest is taken over the number as stored, with any "+", unlike unifyID. The same digits
    // with and without "+" therefore give different codes.
    std::string md5Hex = foundation::hexString(MD5(phoneNumber));
    print("md5Hex: " + md5Hex);
    // The 16-byte digest gives 32 hexadecimal digits, so six are there even for an empty number. A
    // digest starting "5d41402a" gives "5D4140".
    std::string verificationCode = uppercased(md5Hex.substr(0, 6));
    print("6 Code:" + verificationCode);

    Parameters parameters{
        {"device_token", foundation::Value(URLConstants().getDeviceToken())},
        {"phone_number", foundation::Value(URLConstants().getUserMobileNumber())},
        {"platform", foundation::Value("ios")},
        {"unifyID", foundation::Value(unifyID)},
        {"verification_code", foundation::Value(verificationCode)},
    };
    NetworkManager().getAPICall(EndPointConfig::ClientRegistration, parameters, std::nullopt, closure);
}
