/*
 * Moves text between the settings screen's fields and the store behind URLConstants. The
 * controller keeps no copy of the values: each fill reads the store again, and an action writes to
 * the store before it refills the fields. The URL fields and the customer fields are filled by
 * separate methods, so that refreshing one group leaves the other alone.
 */
#include "app/Settings/SettingsViewController.h"

#include "app/Console.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/UniversalConstants.h"
#include "platform/dispatch/Queue.h"
#include "platform/uikit/UIGestureRecognizer.h"

namespace {

void show(const std::shared_ptr<uikit::UITextField>& field, const std::string& text) {
    if (field) field->setText(text);
}

// A null field and a field without text look the same to the caller: both give the empty string.
std::string textOf(const std::shared_ptr<uikit::UITextField>& field) {
    return field ? field->text().value_or("") : std::string();
}

}  // namespace

void SettingsViewController::viewDidLoad() {
    dispatch::Queue::main()->assertCurrent();
    UIViewController::viewDidLoad();
    fetchURLDetails();
    setUpTapGesture();
}

void SettingsViewController::viewWillAppear(bool animated) {
    dispatch::Queue::main()->assertCurrent();
    UIViewController::viewWillAppear(animated);
    performInitialUISetup();
}

void SettingsViewController::fetchURLDetails() {
    dispatch::Queue::main()->assertCurrent();
    show(tolvaBankURLTextField(), URLConstants().getTolvaBankURL());
    show(centralURLTextField(), URLConstants().getKernhausURL());
    show(CMURLTextField(), URLConstants().getCMURL());
}

void SettingsViewController::performInitialUISetup() {
    dispatch::Queue::main()->assertCurrent();
    show(nameTextField(), URLConstants().getCustomerName());
    std::string phoneNumber = URLConstants().getUserMobileNumber();
    show(phoneNumberTextField(), phoneNumber);
    print("number:" + phoneNumber);
    // The getters lock weak outlets, so the list holds both fields alive during the loop; either
    // entry may be null.
    for (const auto& field : {nameTextField(), phoneNumberTextField()}) {
        if (field) field->setEnabled(false);
    }
    for (const auto& button : {resetAgentButton(), updateURLButton(), resetDefaultsButton()}) {
        if (button) setCustomAttributes(*button);
    }
}

void SettingsViewController::updateURLAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    URLConstants store;
    store.setKernhausURL(textOf(centralURLTextField()));
    store.setCMURL(textOf(CMURLTextField()));
    store.setTolvaBankURL(textOf(tolvaBankURLTextField()));
    // Comes after the three setters, so that one call covers all of them.
    store.userDefaults->synchronize();
}

void SettingsViewController::resetDefaultURLAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    // The reset must come before the refill, which reads the store back and replaces any typed
    // text that was not saved.
    URLConstants().resetDefaultURLS();
    fetchURLDetails();
}

void SettingsViewController::resetAgentAction(const Sender&) {
    dispatch::Queue::main()->assertCurrent();
    URLConstants().setUserMobileNumber("");
    URLConstants().setCustomerName("");
    URLConstants().setAgentUserName("");
    performInitialUISetup();
}

void SettingsViewController::setUpTapGesture() {
    dispatch::Queue::main()->assertCurrent();
    // shared_from_this() needs the controller to be owned by a shared_ptr already, and throws
    // std::bad_weak_ptr otherwise. The cast is needed because the action is a member of this
    // class. Each call adds another recogniser, so this belongs in viewDidLoad.
    auto self = std::static_pointer_cast<SettingsViewController>(shared_from_this());
    auto tap =
        std::make_shared<uikit::UITapGestureRecognizer>(uikit::TargetAction(self, &SettingsViewController::endEditing));
    view()->addGestureRecognizer(tap);
}

void SettingsViewController::endEditing() {
    dispatch::Queue::main()->assertCurrent();
    view()->endEditing(true);
}
