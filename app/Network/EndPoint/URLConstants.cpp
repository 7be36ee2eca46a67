/*
 * Reads and writes the app's settings as texts in the user defaults. Each getter goes through
 * textFor() with its own key and fallback, and each setter through store(). A getter and its
 * setter must name the same key, or a written value is never read back.
 */
#include "app/Network/EndPoint/URLConstants.h"

// The fallback stands in only for a missing text; a stored empty text is returned as it is.
std::string URLConstants::textFor(std::string_view key, std::string_view fallback) const {
    if (auto text = userDefaults->stringForKey(key)) return *text;
    return std::string(fallback);
}

void URLConstants::store(const std::string& text, std::string_view key) const {
    userDefaults->setObject(foundation::Value(text), key);
}

std::string URLConstants::getCMURL() const { return textFor(CMURLKey, CMURL); }
void URLConstants::setCMURL(const std::string& addressURL) const { store(addressURL, CMURLKey); }

std::string URLConstants::getKernhausURL() const { return textFor(kernhausURLKey, apiURL); }
void URLConstants::setKernhausURL(const std::string& addressURL) const { store(addressURL, kernhausURLKey); }

std::string URLConstants::getTolvaBankURL() const { return textFor(TolvaURLKey, TolvaBankURL); }
void URLConstants::setTolvaBankURL(const std::string& addressURL) const { store(addressURL, TolvaURLKey); }

// Stores the defaults as values instead of removing the keys, so textFor() finds these copies from
// then on, and a later change to the built-in constants shows only after another store.
void URLConstants::resetDefaultURLS() const {
    store(std::string(apiURL), kernhausURLKey);
    store(std::string(TolvaBankURL), TolvaURLKey);
    store(std::string(CMURL), CMURLKey);
    userDefaults->synchronize();
}

std::string URLConstants::getUserMobileNumber() const { return textFor(mobileNumberKey, ""); }
void URLConstants::setUserMobileNumber(const std::string& mobileNumber) const { store(mobileNumber, mobileNumberKey); }

std::string URLConstants::getDeviceToken() const { return textFor(KDeviceTokenKey, ""); }
void URLConstants::setDeviceToken(const std::string& token) const { store(token, KDeviceTokenKey); }

void URLConstants::setAgentUserName(const std::string& name) const { store(name, userNameKey); }

// Reading with "" as fallback makes a missing name and a stored empty one look alike, so one test
// covers both.
std::string URLConstants::getCustomerName() const {
    std::string name = textFor(customerKey, "");
    return name.empty() ? std::string(defaultCustomerName) : name;
}
void URLConstants::setCustomerName(const std::string& name) const { store(name, customerKey); }
