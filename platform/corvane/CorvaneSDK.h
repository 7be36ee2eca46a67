#pragma once
// corvane::CorvaneSDK: the verification framework that the app hands pushes and the
// customer's answers to.
//
// didReceiveRemoteNotification(userInfo, onCompletion) answers, before it returns, the
// dialog data made from the push payload:
//   "title", "body"      ← "aps" → "alert" → "title" / "body" (a plain-text alert is
//                          the body); left out when missing, copied as they are
//   "notificationId"     ← "id" (as it is; left out when missing)
//   "notificationType"   ← "type" (as it is; left out when missing)
//   "callback_minutes"   ← the payload's "callback_minutes": a text as it is, an array
//                          as its compact JSON text; "[]" otherwise
// It also remembers the payload's "id" text as the notification being answered.
//
// sendUserConfirmation(userData, onCompletion) sends the customer's answer to the
// central service: PUT <central-service base URL>/notification/response/attestation
// with the JSON body {"notificationId": the remembered id, "notificationType":
// userData "attestationType", "userInput": userData "userInput", "phone_number": the
// stored "MobileNumber"} (missing texts are ""), and answers later, on the framework's
// own queue: (the HTTP status code as text, none) for any HTTP reply, (none, the
// error's description) when the request fails or cannot be made.
//
// Switches for tests and the front end: pushes may go unanswered; confirmations may
// be answered with a fixed status or error, or never, instead of asking the server.
// Safe from any thread.

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace corvane {

// A fixed answer to every confirmation, or none at all.
struct ConfirmationOverride {
    bool answers = true;
    std::optional<std::string> status;
    std::optional<std::string> error;

    static ConfirmationOverride neverAnswering() { return {false, std::nullopt, std::nullopt}; }
    static ConfirmationOverride answering(std::optional<std::string> status, std::optional<std::string> error) {
        return {true, std::move(status), std::move(error)};
    }
};

class CorvaneSDK {
public:
    using DialogCompletion = std::function<void(const foundation::Dictionary& dialogData)>;
    using ConfirmationCompletion =
        std::function<void(std::optional<std::string> status, std::optional<std::string> error)>;

    static void didReceiveRemoteNotification(const foundation::Dictionary& userInfo,
                                             const DialogCompletion& onCompletion);
    static void sendUserConfirmation(const std::map<std::string, std::string>& userData,
                                     ConfirmationCompletion onCompletion);

    // Where the central service is: a provider of its base URL, asked at each
    // confirmation (the app installs it; without one a confirmation fails).
    static void setCentralServiceBaseURLProvider(std::function<std::string()> provider);

    static void setAnswersPushes(bool answers);
    static void setConfirmationOverride(std::optional<ConfirmationOverride> override);

    // Switches back to normal and forgets the remembered notification (the provider stays).
    static void resetForTesting();
};

}  // namespace corvane
