#pragma once
// SettingsViewController: the settings screen, the third tab.
//
// Shows the three server base URLs in editable fields (filled when the view loads and
// after the restore, so typed text survives a change of tab), and the stored customer
// name and phone number read-only (refreshed at each appearance and after the agent
// reset). "update" stores the three fields' texts exactly as typed and writes the
// defaults out; "restore" stores the built-in base URLs and refills the fields; the
// agent reset stores the empty text as phone number, customer name and agent user name.
// Nothing here talks to a server. A tap on the screen ends editing.
// Outlets are weak; a missing outlet is left alone. Main thread only.

#include <memory>

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"

class SettingsViewController : public uikit::UIViewController {
public:
    using Sender = std::shared_ptr<runtime::Object>;

    // Outlets.
    std::shared_ptr<uikit::UIButton> resetAgentButton() const { return resetAgentButton_.lock(); }
    void setResetAgentButton(const std::shared_ptr<uikit::UIButton>& b) { resetAgentButton_ = b; }
    std::shared_ptr<uikit::UITextField> tolvaBankURLTextField() const { return tolvaBankURLTextField_.lock(); }
    void setTolvaBankURLTextField(const std::shared_ptr<uikit::UITextField>& f) { tolvaBankURLTextField_ = f; }
    std::shared_ptr<uikit::UITextField> CMURLTextField() const { return CMURLTextField_.lock(); }
    void setCMURLTextField(const std::shared_ptr<uikit::UITextField>& f) { CMURLTextField_ = f; }
    std::shared_ptr<uikit::UITextField> centralURLTextField() const { return centralURLTextField_.lock(); }
    void setCentralURLTextField(const std::shared_ptr<uikit::UITextField>& f) { centralURLTextField_ = f; }
    std::shared_ptr<uikit::UITextField> nameTextField() const { return nameTextField_.lock(); }
    void setNameTextField(const std::shared_ptr<uikit::UITextField>& f) { nameTextField_ = f; }
    std::shared_ptr<uikit::UITextField> phoneNumberTextField() const { return phoneNumberTextField_.lock(); }
    void setPhoneNumberTextField(const std::shared_ptr<uikit::UITextField>& f) { phoneNumberTextField_ = f; }
    std::shared_ptr<uikit::UIButton> updateURLButton() const { return updateURLButton_.lock(); }
    void setUpdateURLButton(const std::shared_ptr<uikit::UIButton>& b) { updateURLButton_ = b; }
    std::shared_ptr<uikit::UIButton> resetDefaultsButton() const { return resetDefaultsButton_.lock(); }
    void setResetDefaultsButton(const std::shared_ptr<uikit::UIButton>& b) { resetDefaultsButton_ = b; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Actions (the sender is ignored).
    void updateURLAction(const Sender& sender);
    void resetDefaultURLAction(const Sender& sender);
    void resetAgentAction(const Sender& sender);
    // The tap recogniser's action: the root view ends editing, closing the keyboard.
    void endEditing();

    void fetchURLDetails();
    void performInitialUISetup();
    void setUpTapGesture();

private:
    std::weak_ptr<uikit::UIButton> resetAgentButton_;
    std::weak_ptr<uikit::UITextField> tolvaBankURLTextField_;
    std::weak_ptr<uikit::UITextField> CMURLTextField_;
    std::weak_ptr<uikit::UITextField> centralURLTextField_;
    std::weak_ptr<uikit::UITextField> nameTextField_;
    std::weak_ptr<uikit::UITextField> phoneNumberTextField_;
    std::weak_ptr<uikit::UIButton> updateURLButton_;
    std::weak_ptr<uikit::UIButton> resetDefaultsButton_;
};
