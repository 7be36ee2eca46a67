#include "app/Settings/SettingsViewController.h"

#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/UniversalConstants.h"
#include "platform/uikit/UIGestureRecognizer.h"

namespace {

void show(const std::shared_ptr<uikit::UITextField>& field, const std::string& text) {
    if (field) field->setText(text);
}

std::string textOf(const std::shared_ptr<uikit::UITextField>& field) {
    return field ? field->text().value_or("") : std::string();
}

}  // namespace

void SettingsViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    fetchURLDetails();
    setUpTapGesture();
}

void SettingsViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    performInitialUISetup();
}

void SettingsViewController::fetchURLDetails() {
    show(tolvaBankURLTextField(), URLConstants().getTolvaBankURL());
    show(centralURLTextField(), URLConstants().getKernhausURL());
    show(CMURLTextField(), URLConstants().getCMURL());
}

void SettingsViewController::performInitialUISetup() {
    show(nameTextField(), URLConstants().getCustomerName());
    std::string phoneNumber = URLConstants().getUserMobileNumber();
    show(phoneNumberTextField(), phoneNumber);
    print("number:" + phoneNumber);
    for (const auto& field : {nameTextField(), phoneNumberTextField()}) {
        if (field) field->setEnabled(false);
    }
    for (const auto& button : {resetAgentButton(), updateURLButton(), resetDefaultsButton()}) {
        if (button) setCustomAttributes(*button);
    }
}

void SettingsViewController::updateURLAction(const Sender&) {
    URLConstants store;
    store.setKernhausURL(textOf(centralURLTextField()));
    store.setCMURL(textOf(CMURLTextField()));
    store.setTolvaBankURL(textOf(tolvaBankURLTextField()));
    store.userDefaults->synchronize();
}

void SettingsViewController::resetDefaultURLAction(const Sender&) {
    URLConstants().resetDefaultURLS();
    fetchURLDetails();
}

void SettingsViewController::resetAgentAction(const Sender&) {
    URLConstants().setUserMobileNumber("");
    URLConstants().setCustomerName("");
    URLConstants().setAgentUserName("");
    performInitialUISetup();
}

void SettingsViewController::setUpTapGesture() {
    auto self = std::static_pointer_cast<SettingsViewController>(shared_from_this());
    auto tap = std::make_shared<uikit::UITapGestureRecognizer>(uikit::TargetAction(self, &SettingsViewController::endEditing));
    view()->addGestureRecognizer(tap);
}

void SettingsViewController::endEditing() { view()->endEditing(true); }
