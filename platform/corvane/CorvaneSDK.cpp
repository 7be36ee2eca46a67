/*
 * Turns push payloads into dialog data and sends the customer's answer to the central service over
 * HTTP. The two halves meet in one mutex-guarded state: a push leaves its id there and a later
 * confirmation puts that id in its request body, so the push has to be handled first. Both copy
 * what they need under the lock, and run callbacks, the URL provider and the request after
 * releasing it. Confirmation results, real or overridden, go through one queue.
 */
#include "platform/corvane/CorvaneSDK.h"

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/UserDefaults.h"

namespace corvane {
namespace {

constexpr const char* kAttestationResponsePath = "/notification/response/attestation";
constexpr double kRequestTimeout = 10.0;

struct State {
    dispatch::Mutex mutex;
    std::function<std::string()> baseURLProvider GUARDED_BY(mutex);
    bool answersPushes GUARDED_BY(mutex) = true;
    std::optional<ConfirmationOverride> confirmationOverride GUARDED_BY(mutex);
    std::string notificationId GUARDED_BY(mutex);
};

State& state() {
    // Made on first use, so load-time code in other files can call in early; the language runs the
    // initialisation once even when threads race.
    static foundation::NeverDestroyed<State> instance;
    return *instance;
}

// The framework's own queue: every confirmation answer comes from it.
const std::shared_ptr<dispatch::Queue>& answerQueue() {
    static const foundation::NeverDestroyed<std::shared_ptr<dispatch::Queue>> queue(
        dispatch::Queue::create("corvane.confirmation"));
    return *queue;
}

std::string textOr(const std::map<std::string, std::string>& values, const std::string& key) {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// Posts the completion instead of calling it, so it runs on the queue even when the outcome is
// known at once, as with an override or a bad address.
void answer(CorvaneSDK::ConfirmationCompletion completion, std::optional<std::string> status,
            std::optional<std::string> error) {
    answerQueue()->async([completion = std::move(completion), status, error] {
        // An empty std::function would throw when called, so a caller may pass none.
        if (completion) completion(status, error);
    });
}

}  // namespace

void CorvaneSDK::didReceiveRemoteNotification(const foundation::Dictionary& userInfo,
                                              const DialogCompletion& onCompletion) {
    foundation::Value payload(userInfo);
    foundation::Dictionary dialog;
    if (const foundation::Value* aps = payload.find("aps")) {
        if (const foundation::Value* alert = aps->find("alert")) {
            // {"alert": "plain words"} gives a dialog with a body and no title.
            if (alert->isString()) {
                dialog["body"] = *alert;
            } else {
                if (const foundation::Value* title = alert->find("title")) dialog["title"] = *title;
                if (const foundation::Value* body = alert->find("body")) dialog["body"] = *body;
            }
        }
    }
    if (const foundation::Value* id = payload.find("id")) dialog["notificationId"] = *id;
    if (const foundation::Value* type = payload.find("type")) dialog["notificationType"] = *type;
    // The result is text in every case: the array [5, 10, 15] becomes "[5,10,15]", while a number
    // or a missing key leaves "[]".
    std::string minutes = "[]";
    if (const foundation::Value* given = payload.find("callback_minutes")) {
        if (given->isString()) {
            minutes = *given->string();
        } else if (given->isArray()) {
            minutes = given->toJSON().value_or("[]");
        }
    }
    dialog["callback_minutes"] = minutes;

    bool answers;
    {
        auto& shared = state();
        dispatch::MutexLock lock(shared.mutex);
        // Remembered even when pushes go unanswered. Only a text id counts here: a numeric one
        // still reaches the dialog but leaves the earlier remembered id in place.
        if (const foundation::Value* id = payload.find("id"); id && id->isString())
            shared.notificationId = *id->string();
        answers = shared.answersPushes;
    }
    // Called after the lock is released, so the callback can itself use the SDK, whose functions
    // take the same mutex.
    if (answers && onCompletion) onCompletion(dialog);
}

void CorvaneSDK::sendUserConfirmation(const std::map<std::string, std::string>& userData,
                                      ConfirmationCompletion onCompletion) {
    // Copied in one locked block, so the three values belong together, and a setter called after
    // that affects later confirmations, not this one.
    std::function<std::string()> provider;
    std::optional<ConfirmationOverride> override;
    std::string notificationId;
    {
        auto& shared = state();
        dispatch::MutexLock lock(shared.mutex);
        provider = shared.baseURLProvider;
        override = shared.confirmationOverride;
        notificationId = shared.notificationId;
    }
    // Checked before the address, so a fixed answer needs no provider. With answers false the
    // completion is dropped uncalled.
    if (override) {
        if (override->answers) answer(std::move(onCompletion), override->status, override->error);
        return;
    }

    // Runs on the caller's thread and outside the lock, so a provider may call the setters here.
    std::string base = provider ? provider() : std::string();
    auto url = foundation::URL::fromString(base + kAttestationResponsePath);
    // An empty base is refused by itself, because the path alone would otherwise be left to the
    // URL parser to judge.
    if (base.empty() || !url) {
        return answer(std::move(onCompletion), std::nullopt, "The central service address is not a URL");
    }
    foundation::Dictionary body{
        {"notificationId", notificationId},
        {"notificationType", textOr(userData, "attestationType")},
        {"userInput", textOr(userData, "userInput")},
        {"phone_number", foundation::UserDefaults::standardUserDefaults()->stringForKey("MobileNumber").value_or("")},
    };
    auto json = foundation::Value(body).toJSON();
    foundation::URLRequest request(*url, foundation::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData,
                                   kRequestTimeout);
    request.setHTTPMethod("PUT");
    request.setValue("application/json", "Content-Type");
    request.setHTTPBody(foundation::Data(json->begin(), json->end()));

    // Mutable, so that the captured completion can be moved on rather than copied.
    auto task = foundation::URLSession::shared()->dataTaskWithRequest(
        request, [completion = std::move(onCompletion)](std::optional<foundation::Data>,
                                                        std::shared_ptr<foundation::URLResponse> response,
                                                        foundation::ErrorPtr error) mutable {
            // Any HTTP reply counts as an answer, so a 500 gives ("500", none) and not an error;
            // the reply's body is ignored.
            if (auto http = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response)) {
                answer(std::move(completion), std::to_string(http->statusCode()), std::nullopt);
            } else {
                // Reached with no response or one that is not HTTP; the fixed text covers the case
                // where no error came either.
                answer(std::move(completion), std::nullopt,
                       error ? error->localizedDescription() : std::string("No response from the central service"));
            }
        });
    task->resume();
}

// A null function removes the provider; confirmations then fail with the address error unless an
// override is set.
void CorvaneSDK::setCentralServiceBaseURLProvider(std::function<std::string()> provider) {
    auto& shared = state();
    dispatch::MutexLock lock(shared.mutex);
    shared.baseURLProvider = std::move(provider);
}

void CorvaneSDK::setAnswersPushes(bool answers) {
    auto& shared = state();
    dispatch::MutexLock lock(shared.mutex);
    shared.answersPushes = answers;
}

void CorvaneSDK::setConfirmationOverride(std::optional<ConfirmationOverride> override) {
    auto& shared = state();
    dispatch::MutexLock lock(shared.mutex);
    shared.confirmationOverride = std::move(override);
}

// Because the provider survives this, whoever installs one that refers to its own objects must
// clear it before they go.
void CorvaneSDK::resetForTesting() {
    auto& shared = state();
    dispatch::MutexLock lock(shared.mutex);
    shared.answersPushes = true;
    shared.confirmationOverride.reset();
    shared.notificationId.clear();
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredCorvaneReset(foundation::ResetRegistry::Layer::Corvane,
                                                                  &CorvaneSDK::resetForTesting);
}  // namespace

}  // namespace corvane
