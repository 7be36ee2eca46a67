#pragma once
// AlertView: the attestation dialog, the customer's answer to a verification push.
//
// An alert with the push's title and message, one text field set up for what the
// push asks for, "Decline" (sends nothing) and "Verify". The field's set-up follows
// the push type (notificationType) and the dialog body (the body of notificationObj);
// a length rule, worked out from the body at each edit, limits what is typed and
// enables "Verify" once the text is long enough. "Verify" sends {"userInput",
// "attestationType"} to the verification framework; the answer "200" marks the
// VerificationStatus flag of the attestation type that was on screen when "Verify"
// was tapped (any other type shows "200" as a toast); any other answer shows the
// error text, or "some error occured", as a toast.
//
// One object per shown dialog: the "Verify" handler holds it, so it lives as long as
// its alert; it refers to the alert weakly (the alert owns the handler) and to its
// text field strongly. Main thread only: the framework answers on a queue of its own,
// and the answer is handled on the main queue, after the "Verify" handler has returned,
// so "Inside okay action" always comes before the answer's "String:" line.

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/Object.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITextField.h"

class AlertView : public runtime::Object, public uikit::UITextFieldDelegate {
public:
    void setAlertTextField(std::shared_ptr<uikit::UITextField> field) { alertTextField_ = std::move(field); }
    std::shared_ptr<uikit::UIAlertController> alertController() const { return alertController_.lock(); }
    void setAlertController(const std::shared_ptr<uikit::UIAlertController>& alert) { alertController_ = alert; }

    // Makes a dialog and shows it on the controller (alertType has no effect: the push
    // type decides).
    static void presentAlert(const std::shared_ptr<uikit::UIViewController>& viewController, const std::string& title,
                             const std::string& message, const std::string& alertType);

    // The text field's editing-changed action.
    void textFieldDidChange(const std::shared_ptr<uikit::UITextField>& textField);
    // Installs a light grey label with the prefix as the field's left view, always shown.
    void setupTextField(uikit::UITextField& textField, const std::string& prefix);
    // The length rule: enables "Verify" by the proposed text and accepts or refuses the edit.
    bool textField(uikit::UITextField& textField, uikit::NSRange range, const std::string& string) override;

    // The text length (UTF-16 units) that the dialog body asks for; 1 means any length.
    static size_t requiredLength(const std::optional<std::string>& body);

private:
    void showAlert(const std::shared_ptr<uikit::UIViewController>& viewController, const std::string& title,
                   const std::string& message, const std::string& alertType);
    void configurationTextField(const std::shared_ptr<uikit::UITextField>& textField);
    void confirm();

    std::shared_ptr<uikit::UITextField> alertTextField_;
    std::weak_ptr<uikit::UIAlertController> alertController_;
};
