#pragma once
// RegistrationAlertController: the alert of the two registration dialogs (the customer's
// registration with the bank and the agent's local login), an alert controller with two
// additions:
// - isValidPhoneNuber(): the phone-number rule, more than 10 user-perceived characters
//   (extended grapheme clusters), whatever they are;
// - textDidChangeInLoginAlert(): the phone field's editing-changed action; it enables
//   the alert's first action exactly when the text of its second text field passes the
//   rule, and does nothing when there is no second field or it has no text.
// makeRegistrationAlert() builds what both dialogs share. Main thread only.

#include <memory>
#include <string>

#include "platform/uikit/UIAlertController.h"

class RegistrationAlertController : public uikit::UIAlertController {
public:
    RegistrationAlertController(std::optional<std::string> title, std::optional<std::string> message,
                                uikit::UIAlertControllerStyle style)
        : uikit::UIAlertController(std::move(title), std::move(message), style) {}

    bool isValidPhoneNuber(const std::string& phoneNumber) const;
    void textDidChangeInLoginAlert();
};

// The alert "Registration" / "Please enter the details to register" with its name field
// (index 0: "Name", ASCII-capable keyboard) and phone field (index 1: "Phone Number",
// phone pad, editing-changed → textDidChangeInLoginAlert()).
std::shared_ptr<RegistrationAlertController> makeRegistrationAlert();
