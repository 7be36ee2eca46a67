/*
 * Shows the attestation dialog, polices what is typed and sends the answer. presentAlert() creates
 * the object and showAlert() wires it to the alert: the configuration handler prepares the field,
 * textField() judges each edit and confirm() sends the text. The push globals are read when they
 * are needed rather than passed in, so they must be set before the dialog is presented. The
 * framework's answer comes back through handleConfirmationAnswer(), which no longer needs the
 * dialog object.
 */
#include "app/NotificationAlert/AlertView.h"

#include <map>

#include "app/Console.h"
#include "app/Describing.h"
#include "app/NotificationAlert/VerificationStatus.h"
#include "app/PushGlobals.h"
#include "app/Toast.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UILabel.h"

namespace {

// Compared with the whole dialog body, so a single differing character sends the set-up on to the
// push type.
constexpr const char* kCardCodeBody =
    "Please enter the 3-digit security code on the back of your credit card that ends in 1234";
constexpr const char* kCVVBody = "Please verify the CVV on the back of your card.";
// Also the key by which textField() finds the action to enable, so the button and the lookup must
// share this constant.
constexpr const char* kVerifyTitle = "Verify";

std::optional<std::string> dialogBody() {
    return notificationObj ? std::optional<std::string>(notificationObj->body) : std::nullopt;
}

// Empty pieces are skipped, so "your SSN " still gives "SSN". Punctuation stays attached: "SSN."
// is not "SSN". A text without words gives "".
std::string lastWordOf(const std::string& text) {
    std::string last;
    for (auto& piece : foundation::componentsSeparatedByString(text, " ")) {
        if (!piece.empty()) last = piece;
    }
    return last;
}

// What the framework's answer to a confirmation does, for the type that was confirmed.
void handleConfirmationAnswer(const std::string& attestationType, const std::optional<std::string>& status,
                              const std::optional<std::string>& error) {
    dispatch::Queue::main()->assertCurrent();
    print("String:" + describing(status) + " Error:" + describing(error));
    // An absent status compares unequal to "200", so it takes the error path below.
    if (status == "200") {
        if (attestationType == "attestation-ssn") {
            VerificationStatus::ssnVerified = true;
        } else if (attestationType == "attestation-dob") {
            VerificationStatus::dobVerified = true;
        } else if (attestationType == "attestation-address") {
            VerificationStatus::addressVerified = true;
        } else {
            displayToastMsgFor2mins(*status);
        }
        return;
    }
    displayToastMsgFor2mins(error.value_or("some error occured"));
}

}  // namespace

void AlertView::presentAlert(const std::shared_ptr<uikit::UIViewController>& viewController, const std::string& title,
                             const std::string& message, const std::string& alertType) {
    dispatch::Queue::main()->assertCurrent();
    // Must be owned by a shared_ptr, because showAlert() calls shared_from_this().
    auto dialog = std::make_shared<AlertView>();
    dialog->showAlert(viewController, title, message, alertType);
}

void AlertView::showAlert(const std::shared_ptr<uikit::UIViewController>& viewController, const std::string& title,
                          const std::string& message, const std::string&) {
    auto alert =
        uikit::UIAlertController::alertControllerWithTitle(title, message, uikit::UIAlertControllerStyle::Alert);
    // textField() reaches the alert's actions through this reference.
    setAlertController(alert);
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    alert->addTextFieldWithConfigurationHandler([self](const auto& field) { self->configurationTextField(field); });
    alert->addAction(uikit::UIAlertAction::actionWithTitle("Decline", uikit::UIAlertActionStyle::Cancel));
    alert->addAction(uikit::UIAlertAction::actionWithTitle(kVerifyTitle, uikit::UIAlertActionStyle::Default,
                                                           [self](const auto&) { self->confirm(); }));
    viewController->presentViewController(alert, true);
}

void AlertView::configurationTextField(const std::shared_ptr<uikit::UITextField>& textField) {
    // Kept because confirm() reads the typed text from it.
    setAlertTextField(textField);
    textField->setKeyboardType(uikit::UIKeyboardType::NumberPad);
    auto body = dialogBody();
    std::string type = notificationType.value_or("");
    // The body is tested before the type, so this text decides the set-up whatever type the push
    // has.
    if (body == kCardCodeBody) {
        textField->setText("");
    } else if (type == "attestation-ssn") {
        // The prefix is a view beside the text, not part of it, so it is neither counted by the
        // length rule nor sent.
        setupTextField(*textField, "XXX - XX - ");
    } else if (type == "attestation-address") {
        textField->setKeyboardType(uikit::UIKeyboardType::Default);
        textField->setPlaceholder("City, Province");
    } else if (type == "attestation-dob") {
        textField->setPlaceholder("DD/MM/YYYY");
    } else if (type == "schedule-call1") {
        // Number pad, nothing more.
    } else {
        // An unlisted type is shown as its own placeholder; without a type the placeholder is
        // empty.
        textField->setKeyboardType(uikit::UIKeyboardType::Default);
        textField->setPlaceholder(type);
    }
    auto self = std::static_pointer_cast<AlertView>(shared_from_this());
    // As the delegate, this object is asked through textField() before each edit is applied.
    textField->setDelegate(self);
    textField->addTarget(uikit::TargetAction(self, &AlertView::textFieldDidChange),
                         uikit::UIControlEventEditingChanged);
}

void AlertView::textFieldDidChange(const std::shared_ptr<uikit::UITextField>&) {
    dispatch::Queue::main()->assertCurrent();
    print("I am here");
}

void AlertView::setupTextField(uikit::UITextField& textField, const std::string& prefix) {
    dispatch::Queue::main()->assertCurrent();
    auto label = std::make_shared<uikit::UILabel>();
    label->setText(prefix);
    label->setTextColor(uikit::UIColor::lightGrayColor());
    label->setFont(uikit::UIFont::systemFontOfSize(12));
    // Comes after the text and the font, since the size is measured from both.
    label->sizeToFit();
    textField.setLeftView(label);
    textField.setLeftViewMode(uikit::UITextFieldViewMode::Always);
}

// A body ending in "SSN" gives 4 and one ending in "DOB" gives 10, the length of "DD/MM/YYYY". The
// CVV body is matched whole, before its last word is looked at.
size_t AlertView::requiredLength(const std::optional<std::string>& body) {
    if (!body) return 1;
    if (*body == kCVVBody) return 3;
    std::string last = lastWordOf(*body);
    if (last == "SSN") return 4;
    if (last == "DOB") return 10;
    return 1;
}

// The field still holds the old text here, so the result of the edit is worked out first. With 4
// required, typing "4" after "123" gives 4 units: "Verify" is enabled and the edit accepted. A
// further "5" gives 5 units: the edit is refused, and "Verify" stays enabled because 5 >= 4.
bool AlertView::textField(uikit::UITextField& textField, uikit::NSRange range, const std::string& string) {
    dispatch::Queue::main()->assertCurrent();
    size_t required = requiredLength(dialogBody());
    // NSRange counts UTF-16 units, so the replacement is made on UTF-16 text; byte offsets would
    // go wrong after any non-ASCII character.
    std::u16string proposed = foundation::toUTF16(textField.text().value_or(""));
    proposed.replace(range.location, range.length, foundation::toUTF16(string));
    if (auto alert = alertController()) {
        for (const auto& action : alert->actions()) {
            if (action->title() == kVerifyTitle) action->setEnabled(proposed.size() >= required);
        }
    }
    // A requirement of 1 sets no upper limit, yet an empty text still disables "Verify", since 0
    // >= 1 is false.
    return required == 1 || proposed.size() <= required;
}

void AlertView::confirm() {
    // Copied now and captured below, because another push may overwrite the global before the
    // answer arrives.
    std::string attestationType = notificationType.value_or("");
    std::map<std::string, std::string> confirmation{
        {"userInput", alertTextField_ ? alertTextField_->text().value_or("") : ""},
        {"attestationType", attestationType},
    };
    // The framework answers on its own queue, possibly before this handler has printed its
    // line; the answer is handled on the main queue, after this handler, so what the user
    // sees comes in one order.
    corvane::CorvaneSDK::sendUserConfirmation(
        confirmation, [attestationType](std::optional<std::string> status, std::optional<std::string> error) {
            dispatch::Queue::main()->async([attestationType, status = std::move(status), error = std::move(error)] {
                handleConfirmationAnswer(attestationType, status, error);
            });
        });
    print("Inside okay action");
}
