#pragma once
// URLConstants: the app's settings store over the platform's standard user defaults: the
// three server base URLs (with built-in defaults), the push device token, the phone number
// under test, the customer's name and the agent user name.
//
// A value made on the spot wherever it is needed (URLConstants()); it keeps no state of
// its own, so every instance reads the latest write made through any other. Every stored
// value is a text, stored exactly as given (no trimming, no validation; the empty text is
// a value like any other). A getter answers its default when nothing is stored under the
// key or what is stored is not a text. Only resetDefaultURLS() forces a write-out.

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation/UserDefaults.h"

struct URLConstants {
    // Built-in default base URLs: "https" and a host only, no trailing "/", since every
    // request path begins with "/" and is appended as plain text.
    static constexpr std::string_view apiURL = "https://staging.kernhaus.example";         // central service
    static constexpr std::string_view CMURL = "https://staging.callmanager.example";       // call manager
    static constexpr std::string_view TolvaBankURL = "https://staging.tolvabank.example";  // bank

    static constexpr std::string_view TolvaURLKey = "TolvaURL";
    static constexpr std::string_view kernhausURLKey = "KernhausURL";
    static constexpr std::string_view CMURLKey = "CMURL";
    static constexpr std::string_view KDeviceTokenKey = "DeviceToken";
    static constexpr std::string_view mobileNumberKey = "MobileNumber";
    static constexpr std::string_view userNameKey = "username";
    static constexpr std::string_view customerKey = "cusotmerName";

    // The "Authorization" value of every request except the customer's registration.
    static constexpr std::string_view agentAuthToken =
        "Bearer "
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
        "eyJzdWIiOiJhZ2VudC1jb25zb2xlIiwicm9sZSI6ImFnZW50IiwiaXNzIjoiaHR0cHM6Ly9zdGFnaW5nLmNhbGxtYW5hZ2VyLmV4YW1w"
        "bGUiLCJpYXQiOjE2MDAwMDAwMDAsImV4cCI6NDEwMjQ0NDgwMCwibmFtZSI6IlN0YWdpbmcgQWdlbnQgMDAxIn0."
        "wyc0yXwzhbN3DoktIzGkjlz1mRZ8z1K4DKidQV_7Q94";

    // The body of the fraud-department notification.
    static constexpr std::string_view KAgentFraudNotificationBody =
        "Tolva Bank would like to speak or test talk with you about recent transactions on your account. You will "
        "receive a call in the next 15 minutes, or you can log in and request a call at your convenience.";

    // The customer name read when none (or the empty text) is stored.
    static constexpr std::string_view defaultCustomerName = "Bank Customer";

    std::shared_ptr<foundation::UserDefaults> userDefaults = foundation::UserDefaults::standardUserDefaults();

    std::string getCMURL() const;
    void setCMURL(const std::string& addressURL) const;
    std::string getKernhausURL() const;
    void setKernhausURL(const std::string& addressURL) const;
    std::string getTolvaBankURL() const;
    void setTolvaBankURL(const std::string& addressURL) const;

    // Stores the three built-in base URLs (central service, bank, call manager) and
    // writes the user defaults out at once; no other key is touched.
    void resetDefaultURLS() const;

    std::string getUserMobileNumber() const;  // "" when none
    void setUserMobileNumber(const std::string& mobileNumber) const;
    std::string getDeviceToken() const;  // "" when none
    void setDeviceToken(const std::string& token) const;
    void setAgentUserName(const std::string& name) const;
    std::string getCustomerName() const;  // "Bank Customer" when none or empty
    void setCustomerName(const std::string& name) const;

private:
    std::string textFor(std::string_view key, std::string_view fallback) const;
    void store(const std::string& text, std::string_view key) const;
};
