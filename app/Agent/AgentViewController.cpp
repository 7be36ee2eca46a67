/*
 * Draws the agent screen from state held outside the controller, the stored phone number and the
 * three VerificationStatus flags, and turns button taps into requests. The login stores the
 * number, and the request actions read it back when tapped. setActive only reads the flags while
 * setInactive clears them, so a changed flag becomes visible when setActive next runs. Each
 * request hands over the same closure rather than a method of this class.
 */
#include "app/Agent/AgentViewController.h"

#include "app/Network/EndPoint/URLConstants.h"
#include "app/Network/NetworkManager.h"
#include "app/NotificationAlert/VerificationStatus.h"
#include "app/RequestCompletion.h"
#include "app/SDK/CustomerID.h"
#include "app/SDK/RegistrationAlertController.h"
#include "app/UniversalConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UITabBarController.h"

namespace {

constexpr const char* kClient = "tolvabank";

// The outlet accessors lock weak pointers, so a null view is an expected input here and in the two
// helpers below. The check in each lets callers treat a missing outlet like a present one.
void setTouchable(const std::shared_ptr<uikit::UIView>& view, bool touchable) {
    if (view) view->setUserInteractionEnabled(touchable);
}

void setBackground(const std::shared_ptr<uikit::UIView>& view, const uikit::UIColor& color) {
    if (view) view->setBackgroundColor(color);
}

void setShown(const std::shared_ptr<uikit::UIView>& view, bool shown) {
    if (view) view->setHidden(!shown);
}

// A check's button and image by its flag: green, untouchable and marked, or yellow and open.
void showCheck(const std::shared_ptr<uikit::UIButton>& button, const std::shared_ptr<uikit::UIImageView>& image,
               bool verified) {
    setBackground(button, verified ? UniversalConstants::verifiedGreen() : UniversalConstants::agentYellowColor());
    // A verified check takes no more touches, so its request cannot be repeated until the flag is
    // cleared and the look redrawn.
    setTouchable(button, !verified);
    setShown(image, verified);
}

}  // namespace

void AgentViewController::viewDidLoad() {
    dispatch::Queue::main()->assertCurrent();
    UIViewController::viewDidLoad();
    setupButtonLayout();
}

void AgentViewController::viewWillAppear(bool animated) {
    dispatch::Queue::main()->assertCurrent();
    UIViewController::viewWillAppear(animated);
    // Decided at each appearance rather than once at load, so a number or flag changed while
    // another tab was in front shows on return. An empty number leads to setInactive, which also
    // clears the verification flags.
    toggleAgentActions(!URLConstants().getUserMobileNumber().empty());
}

void AgentViewController::setupButtonLayout() {
    dispatch::Queue::main()->assertCurrent();
    for (const auto& button :
         {registerButton(), fraudNotificationButton(), ssnVerificationButton(), dobVerificationButton(),
          outboundCallButton(), addressVerificationButton(), resetVerificationButton()}) {
        if (button) setCustomAttributes(*button);
    }
    // Comes after the common styling loop so that the grey has the last word on this button.
    // Neither setActive nor setInactive touches it again.
    setBackground(registerButton(), UniversalConstants::inactiveColor());
    setTouchable(registerButton(), false);
    if (auto reset = resetVerificationButton()) reset->setAccessibilityLabel("ok");
    if (auto address = addressVerificationButton()) address->setAccessibilityLabel("ok");
}

void AgentViewController::toggleAgentActions(bool value) {
    dispatch::Queue::main()->assertCurrent();
    if (value)
        setActive();
    else
        setInactive();
}

void AgentViewController::setActive() {
    dispatch::Queue::main()->assertCurrent();
    setTouchable(outboundCallButton(), true);
    setTouchable(fraudNotificationButton(), true);
    // The reset button only changes colour. Neither look alters whether it takes touches, so it
    // stays as the layout made it in both.
    for (const auto& button : {outboundCallButton(), fraudNotificationButton(), resetVerificationButton()}) {
        setBackground(button, UniversalConstants::darkBlueColor());
    }
    showCheck(ssnVerificationButton(), ssnVerificationImage(), VerificationStatus::ssnVerified);
    showCheck(addressVerificationButton(), addressVerificationImage(), VerificationStatus::addressVerified);
    showCheck(dobVerificationButton(), dobVerificationImage(), VerificationStatus::dobVerified);
}

void AgentViewController::setInactive() {
    dispatch::Queue::main()->assertCurrent();
    for (const auto& button : {addressVerificationButton(), ssnVerificationButton(), dobVerificationButton(),
                               outboundCallButton(), fraudNotificationButton()}) {
        setTouchable(button, false);
    }
    for (const auto& button : {addressVerificationButton(), ssnVerificationButton(), dobVerificationButton(),
                               outboundCallButton(), fraudNotificationButton(), resetVerificationButton()}) {
        setBackground(button, UniversalConstants::inactiveColor());
    }
    // More than a redraw: this also clears the three flags, so a later setActive shows all checks
    // as open.
    resetVerificationStatusImageCheck();
}

// Hides the images directly instead of calling showCheck, which would turn the buttons yellow and
// touchable again and so undo what setInactive has just done.
void AgentViewController::resetVerificationStatusImageCheck() {
    dispatch::Queue::main()->assertCurrent();
    setShown(dobVerificationImage(), false);
    setShown(ssnVerificationImage(), false);
    setShown(addressVerificationImage(), false);
    VerificationStatus::dobVerified = false;
    VerificationStatus::addressVerified = false;
    VerificationStatus::ssnVerified = false;
}

void AgentViewController::registerAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    showRegistrationPopup();
}

void AgentViewController::showRegistrationPopup() {
    dispatch::Queue::main()->assertCurrent();
    auto alert = makeRegistrationAlert();
    // The password field goes behind the fields makeRegistrationAlert has already made, so index 1
    // below keeps meaning the phone field. That helper must supply at least two fields, or index 1
    // would be this one or nothing.
    alert->addTextFieldWithConfigurationHandler([](const std::shared_ptr<uikit::UITextField>& password) {
        password->setPlaceholder("Password");
        password->setKeyboardType(uikit::UIKeyboardType::Default);
        password->setSecureTextEntry(true);
    });
    // The handler keeps the phone field, not the alert, which owns the handler. Name and
    // password are shown but never read: the login checks nothing and sends nothing.
    auto phoneField = alert->textFields()[1];
    // The handler holds the controller weakly, so an open dialog does not keep the screen alive.
    // shared_from_this needs a controller that is already owned by a shared_ptr.
    std::weak_ptr<AgentViewController> weakSelf = std::static_pointer_cast<AgentViewController>(shared_from_this());
    auto login = uikit::UIAlertAction::actionWithTitle(
        "Login", uikit::UIAlertActionStyle::Default, [weakSelf, phoneField](const auto&) {
            // The number is stored even when the controller has gone; only the redraw needs it. A
            // field without text is stored as an empty string, which viewWillAppear treats as no
            // customer.
            URLConstants().setUserMobileNumber(phoneField->text().value_or(""));
            if (auto self = weakSelf.lock()) self->setActive();
        });
    alert->addAction(login);
    login->setEnabled(false);
    alert->addAction(uikit::UIAlertAction::actionWithTitle("Cancel", uikit::UIAlertActionStyle::Cancel));
    presentViewController(alert, true);
}

void AgentViewController::triggerSSNVerificationAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    triggerVerificationNotification("SSN", EndPointConfig::AgentSSNVerification);
}

void AgentViewController::triggerDOBVerificationAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    triggerVerificationNotification("DOB", EndPointConfig::AgentDOBVerification);
}

void AgentViewController::triggerAddressVerificationAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    triggerVerificationNotification("Address", EndPointConfig::AgentAddressVerification);
}

void AgentViewController::triggerVerificationNotification(const std::string& notificationType,
                                                          EndPointConfig requestType) {
    dispatch::Queue::main()->assertCurrent();
    // The id is derived from the same stored number that is sent as phone_number, so both fields
    // name one customer.
    std::string id = customerID(URLConstants().getUserMobileNumber());
    Parameters parameters{
        {"id", foundation::Value(id)},
        {"type", foundation::Value(notificationType)},
        {"phone_number", foundation::Value(URLConstants().getUserMobileNumber())},
        {"client", foundation::Value(kClient)},
    };
    // The tab changes before the request starts, so the customer screen is already in front when
    // the push it leads to arrives.
    switchToClientView();
    NetworkManager().getAPICall(requestType, parameters, std::nullopt, closure);
}

void AgentViewController::triggerFraudNotificationAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    std::string phoneNumber = URLConstants().getUserMobileNumber();
    // The request carries a list of customers, here with exactly one entry. Its id and phone
    // number both come from the local copy above, so they cannot differ.
    foundation::Dictionary customer{{"id", foundation::Value(customerID(phoneNumber))},
                                    {"phone_number", foundation::Value(phoneNumber)}};
    Parameters parameters{
        {"callback_minutes",
         foundation::Value(foundation::Array{foundation::Value(-1), foundation::Value(0), foundation::Value(2)})},
        {"customers", foundation::Value(foundation::Array{foundation::Value(customer)})},
        {"title", foundation::Value("Fraud Department")},
        {"body", foundation::Value(URLConstants::KAgentFraudNotificationBody)},
        {"webhook_url", foundation::Value(URLConstants().getCMURL())},
        {"client", foundation::Value(kClient)},
    };
    switchToClientView();
    NetworkManager().getAPICall(EndPointConfig::AgentFraudNotification, parameters, std::nullopt, closure);
}

void AgentViewController::outboundCallTriggerAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    switchToClientView();
    Parameters parameters{{"phone_number", foundation::Value(URLConstants().getUserMobileNumber())}};
    NetworkManager().getAPICall(EndPointConfig::OutboundCall, parameters, std::nullopt, closure);
}

void AgentViewController::resetVerificationAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    // The flags must be cleared before setActive, which reads them. With ssnVerified true the SSN
    // button is green and untouchable; once cleared, showCheck turns it yellow and touchable and
    // hides its image. The stored phone number is kept.
    VerificationStatus::addressVerified = false;
    VerificationStatus::dobVerified = false;
    VerificationStatus::ssnVerified = false;
    setActive();
}

void AgentViewController::switchToClientView() {
    dispatch::Queue::main()->assertCurrent();
    // Index 0 is the customer screen because makeMainInterface lists it first; reordering the tabs
    // there means changing this index too.
    if (auto tabs = tabBarController()) tabs->setSelectedIndex(0);
}
