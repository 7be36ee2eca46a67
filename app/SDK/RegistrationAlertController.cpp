/*
 * Builds the shared registration alert and ties its first action to the phone field. The fields
 * are added in a fixed order because the change handler finds the phone field at index 1. The
 * caller adds the actions, and the one to be controlled must come first.
 */
#include "app/SDK/RegistrationAlertController.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Text.h"

bool RegistrationAlertController::isValidPhoneNuber(const std::string& phoneNumber) const {
    // "+1234567890" has 11 characters and passes; "1234567890" has 10 and fails.
    return foundation::graphemeCount(phoneNumber) > 10;
}

void RegistrationAlertController::textDidChangeInLoginAlert() {
    dispatch::Queue::main()->assertCurrent();
    const auto& fields = textFields();
    if (fields.size() < 2 || !fields[1]->text()) return;
    // The alert is built without actions, and front() on an empty list is undefined.
    if (actions().empty()) return;
    actions().front()->setEnabled(isValidPhoneNuber(*fields[1]->text()));
}

std::shared_ptr<RegistrationAlertController> makeRegistrationAlert() {
    dispatch::Queue::main()->assertCurrent();
    auto alert = std::make_shared<RegistrationAlertController>("Registration", "Please enter the details to register",
                                                               uikit::UIAlertControllerStyle::Alert);
    alert->addTextFieldWithConfigurationHandler([](const std::shared_ptr<uikit::UITextField>& name) {
        name->setPlaceholder("Name");
        name->setKeyboardType(uikit::UIKeyboardType::ASCIICapable);
    });
    // A strong capture could let the alert keep itself alive through its own handler.
    std::weak_ptr<RegistrationAlertController> weakAlert = alert;
    alert->addTextFieldWithConfigurationHandler([weakAlert](const std::shared_ptr<uikit::UITextField>& phone) {
        phone->setPlaceholder("Phone Number");
        phone->setKeyboardType(uikit::UIKeyboardType::PhonePad);
        if (auto owner = weakAlert.lock()) {
            phone->addTarget(uikit::TargetAction(owner, &RegistrationAlertController::textDidChangeInLoginAlert),
                             uikit::UIControlEventEditingChanged);
        }
    });
    return alert;
}
