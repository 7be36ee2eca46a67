/*
 * Carries one topic change from request to a single completion call. The queue enters through
 * main, which builds the request, records the task and resumes it; the session's answer comes back
 * to handleReply. Results and cancellation meet in finishWithError, where an atomic flag lets the
 * first one through and turns later ones away. The recorded task is the state shared between
 * threads, so it is read and written under its mutex.
 */
#include "Vediriri/Messaging/VEDMessagingTopicOperation.h"

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URLError.h"

namespace {

constexpr char kTopicsSessionDescription[] = "com.vazuru.raz.topics.session";

}  // namespace

VEDMessagingTopicOperation::VEDMessagingTopicOperation(std::string topic, VEDMessagingTopicAction action,
                                                       std::string token, foundation::Dictionary options,
                                                       VEDMessagingTopicOperationCompletion completion)
    : topic_(std::move(topic)), action_(action), token_(std::move(token)), options_(std::move(options)),
      completion_(std::move(completion)) {}

// The first caller builds the session; initialisation of a local static makes concurrent first
// callers wait for it, so all operations share one.
std::shared_ptr<foundation::URLSession> VEDMessagingTopicOperation::sharedSession() {
    static const foundation::NeverDestroyed<std::shared_ptr<foundation::URLSession>> session([] {
        auto configuration = foundation::URLSessionConfiguration::defaultSessionConfiguration();
        configuration.timeoutIntervalForResource = kResourceTimeout;
        auto made = foundation::URLSession::sessionWithConfiguration(configuration);
        made->setSessionDescription(kTopicsSessionDescription);
        return made;
    }());
    return *session;
}

// Returns its own shared pointer, so the caller can go on using the task after finishWithError has
// reset the member.
std::shared_ptr<foundation::URLSessionDataTask> VEDMessagingTopicOperation::dataTask() const {
    dispatch::MutexLock lock(dataTaskMutex_);
    return dataTask_;
}

// Returns once the task is resumed; the operation stays unfinished until finishWithError calls
// finish.
void VEDMessagingTopicOperation::main() { performSubscriptionChange(); }

void VEDMessagingTopicOperation::cancel() {
    foundation::Operation::cancel();
    // Must come before finishWithError, which drops the recorded task. The mutex is already
    // released when the task is cancelled.
    if (auto task = dataTask()) task->cancel();
    finishWithError(
        std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodePubSubOperationIsCancelled)));
}

void VEDMessagingTopicOperation::finishWithError(foundation::ErrorPtr error) {
    // exchange returns the previous value: the first caller reads false and goes on, later callers
    // read true and leave.
    if (finished_.exchange(true)) return;
    {
        // The lock covers the reset alone. A completion that calls dataTask() would deadlock if it
        // were still held.
        dispatch::MutexLock lock(dataTaskMutex_);
        dataTask_.reset();
    }
    // Runs before finish, so the completion has returned by the time the operation is marked
    // finished.
    if (completion_) completion_(std::move(error));
    finish();
}

// Without an instance ID the credentials become empty strings, giving the header "AidLogin :", and
// the request is still sent.
void VEDMessagingTopicOperation::performSubscriptionChange() {
    foundation::URLRequest request(foundation::URL::fromString(VEDMessagingSubscriptionsServer()));
    const std::string appIdentifier = VEDMessagingAppIdentifier().value_or("");
    auto instanceID = VIVUrudorodIZ::instanceID();
    const std::string deviceID = instanceID ? instanceID->deviceAuthID().value_or("") : "";
    const std::string secretToken = instanceID ? instanceID->secretToken().value_or("") : "";
    request.setValue("AidLogin " + deviceID + ":" + secretToken, "Authorization");
    request.setValue(appIdentifier, "app");
    request.setValue(instanceID ? instanceID->versionInfo() : std::nullopt, "info");

    // Percent-encoding works on bytes and cannot fail, so the topic always goes encoded.
    const std::string encodedTopic =
        foundation::percentEncode(topic_, foundation::CharacterSet::URLQueryAllowedCharacterSet());
    std::string body =
        foundation::format("sender=%@&app=%@&device=%@&app_ver=%@&X-vur.topic=%@&X-scope=%@", token_, appIdentifier,
                           deviceID, VEDMessagingCurrentAppVersion(), encodedTopic, encodedTopic);
    // Both actions send the same request otherwise; this suffix alone marks a removal.
    if (action_ == VEDMessagingTopicActionUnsubscribe) body += "&delete=true";
    VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeTopicOption000,
                                            "Topic subscription request: %@", body);
    request.setHTTPBody(foundation::Data(body.begin(), body.end()));
    request.setHTTPMethod("POST");

    // The session keeps the callback and this operation keeps the task, so a strong capture could
    // keep the operation alive through its own task. A reply after its destruction is dropped.
    std::weak_ptr<VEDMessagingTopicOperation> weak =
        std::static_pointer_cast<VEDMessagingTopicOperation>(shared_from_this());
    auto task = sharedSession()->dataTaskWithRequest(
        std::move(request), [weak](std::optional<foundation::Data> data, std::shared_ptr<foundation::URLResponse>,
                                   foundation::ErrorPtr error) {
            if (auto self = weak.lock()) self->handleReply(data, error);
        });
    task->setTaskDescription(foundation::format(action_ == VEDMessagingTopicActionSubscribe
                                                    ? "com.vazuru.raz.topics.subscribe: %@"
                                                    : "com.vazuru.raz.topics.unsubscribe: %@",
                                                topic_));
    {
        // The check and the store share the lock with the reset in finishWithError. If the flag is
        // raised before the check, the task is never stored; if after, the reset waits for the
        // lock and clears it. Either way a finished operation does not keep a task.
        dispatch::MutexLock lock(dataTaskMutex_);
        // A cancel that came before the task existed has finished the operation: nothing to send.
        if (finished_) return;
        dataTask_ = task;
    }
    // Uses the local pointer because another thread may have reset the member by now. A task is
    // created suspended, so nothing is sent before this.
    task->resume();
}

void VEDMessagingTopicOperation::handleReply(const std::optional<foundation::Data>& data,
                                             const foundation::ErrorPtr& error) {
    if (error) {
        if (error->code == foundation::NSURLErrorCancelled) return;  // the cancel has finished the operation
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeTopicOption001,
                                                 "Device registration HTTP fetch error. Error Code: %ld", error->code);
        finishWithError(error);
        return;
    }
    // Missing data is treated like an empty body, and text that is not valid UTF-8 gets the same
    // error.
    const std::string text = data ? std::string(data->begin(), data->end()) : std::string();
    if (text.empty() || !foundation::isValidUTF8(text)) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeTopicOption004,
                                                 "Invalid registration response - zero length.");
        finishWithError(std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodeUnknown)));
        return;
    }
    // "token=abc" splits into "token" and "abc" and passes; "token" alone gives one piece and
    // fails, and "Error=X" fails on its first piece. The value after the sign is not examined.
    const auto pieces = foundation::componentsSeparatedByString(text, "=");
    if (pieces.size() < 2 || pieces[0] != "token") {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeTopicOption002,
                                                 "Invalid registration response %@", text);
        finishWithError(std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodeUnknown)));
        return;
    }
    finishWithError(nullptr);
}
