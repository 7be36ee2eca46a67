/*
 * Carries one token registration request from the queue's start to its single ending, leaving the
 * form and the reading of the reply to subclasses. Control goes from main through the subclass's
 * performTokenOperation to sendRequestWithBody, and the reply comes back through
 * handleResponseWithData, which can use replyTextOrFinish. Each ending, be it error, cancel or
 * result, goes through finishWithResult. The caller's thread, the operation queue and the
 * session's queue can meet here, so the finished flag, the data task and the handler list are
 * touched only under mutex_.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Endpoint.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/Text.h"

namespace {

// Seconds. When they run out the session answers with an error, which ends the operation, so a
// silent server cannot hold up the serial queue for good.
constexpr double kTokenRequestResourceTimeout = 60.0;

}  // namespace

// These members are const once built, so their accessors read them from any thread without the
// mutex.
VIVUrudorodIZTokenOperation::VIVUrudorodIZTokenOperation(
    VIVUrudorodIZTokenAction action, std::optional<std::string> authorizedEntity, std::optional<std::string> scope,
    std::optional<foundation::Dictionary> options, std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkinPreferences,
    std::shared_ptr<VIVUrudorodIZKeyPair> keyPair)
    : action_(action), authorizedEntity_(std::move(authorizedEntity)), scope_(std::move(scope)),
      options_(std::move(options)), checkinPreferences_(std::move(checkinPreferences)), keyPair_(std::move(keyPair)) {}

// An empty handler is dropped here because calling an empty std::function throws. A handler added
// after the finish is stored but not called, as finishWithResult has already taken the list.
void VIVUrudorodIZTokenOperation::addCompletionHandler(VIVUrudorodIZTokenOperationCompletion handler) {
    if (!handler) return;
    dispatch::MutexLock lock(mutex_);
    completionHandlers_.push_back(std::move(handler));
}

void VIVUrudorodIZTokenOperation::main() {
    if (isCancelled()) {
        finishWithResult(VIVUrudorodIZTokenOperationCancelled, std::nullopt, nullptr);
        return;
    }
    if (!checkinPreferences_ || !checkinPreferences_->hasCheckinInfo()) {
        finishWithResult(VIVUrudorodIZTokenOperationError, std::nullopt,
                         instanceIDError(kVIVUrudorodIZErrorCodeMissingCheckin));
        return;
    }
    // The base version does nothing, so a subclass must override it and see that finishWithResult
    // is reached in the end; otherwise the operation stays running and the queue behind it waits.
    performTokenOperation();
}

void VIVUrudorodIZTokenOperation::cancel() {
    foundation::Operation::cancel();
    // Read before the finish, which resets dataTask_; afterwards this would be null and the
    // request would not be cancelled.
    std::shared_ptr<foundation::URLSessionDataTask> task = dataTask();
    // Finished first, so that the cancelled request's answer cannot end it another way.
    finishWithResult(VIVUrudorodIZTokenOperationCancelled, std::nullopt, nullptr);
    if (task) task->cancel();
}

// When a reply and a cancel race, whichever takes the mutex first sets finished_ and decides the
// result; the other returns without calling a handler.
void VIVUrudorodIZTokenOperation::finishWithResult(VIVUrudorodIZTokenOperationResult result,
                                                   std::optional<std::string> token, foundation::ErrorPtr error) {
    std::vector<VIVUrudorodIZTokenOperationCompletion> handlers;
    {
        dispatch::MutexLock lock(mutex_);
        if (finished_) return;
        finished_ = true;
        dataTask_.reset();
        // Stored before the handlers run, so one that reads result() sees the final value.
        result_ = result;
        // The handlers are moved out and called after the lock is released, so they may use
        // dataTask() or other members that take the mutex. The clear is needed because a
        // moved-from vector has no guaranteed content.
        handlers = std::move(completionHandlers_);
        completionHandlers_.clear();
    }
    for (const auto& handler : handlers) handler(result, token, error);
    finish();
}

bool VIVUrudorodIZTokenOperation::hasFinished() const {
    dispatch::MutexLock lock(mutex_);
    return finished_;
}

// Null before the request is sent and again once the operation has finished.
std::shared_ptr<foundation::URLSessionDataTask> VIVUrudorodIZTokenOperation::dataTask() const {
    dispatch::MutexLock lock(mutex_);
    return dataTask_;
}

// The static initializer runs once, even when several threads make the first call together.
std::shared_ptr<foundation::URLSession> VIVUrudorodIZTokenOperation::sharedURLSession() {
    static const foundation::NeverDestroyed<std::shared_ptr<foundation::URLSession>> session([] {
        auto configuration = foundation::URLSessionConfiguration::defaultSessionConfiguration();
        configuration.timeoutIntervalForResource = kTokenRequestResourceTimeout;
        auto created = foundation::URLSession::sessionWithConfiguration(
            configuration, dispatch::Queue::create(kVIVUrudorodIZTokensSessionDescription));
        created->setSessionDescription(kVIVUrudorodIZTokensSessionDescription);
        return created;
    }());
    return *session;
}

std::string VIVUrudorodIZTokenOperation::registerServer() {
    return foundation::endpointURL(kVIVUrudorodIZRegisterURLVariable, VIVUrudorodIZRegisterServer());
}

foundation::URLRequest VIVUrudorodIZTokenOperation::requestWithAuthHeader(const std::string& authHeader) {
    foundation::URLRequest request(foundation::URL::fromString(registerServer()));
    request.setHTTPMethod("POST");
    request.setValue(authHeader, "Authorization");
    request.setValue(VIVUrudorodIZAppIdentifier(), "app");
    return request;
}

std::string VIVUrudorodIZTokenOperation::HTTPAuthHeaderFromCheckin(const VIVUrudorodIZCheckinPreferences& checkin) {
    return foundation::format("AidLogin %@:%@", checkin.deviceID(), checkin.secretToken());
}

// An absent device ID or scope leaves its field out, while an empty string still sends the field.
// With device ID "12" and no scope the names are X-osv, device, plat, app, app_ver and X-cliv.
std::vector<VIVUrudorodIZURLQueryItem> VIVUrudorodIZTokenOperation::standardQueryItemsWithDeviceID(
    const std::optional<std::string>& deviceID, const std::optional<std::string>& scope) {
    std::vector<VIVUrudorodIZURLQueryItem> items;
    items.emplace_back("X-osv", VIVUrudorodIZOperatingSystemVersion());
    if (deviceID) items.emplace_back("device", *deviceID);
    if (scope) items.emplace_back("X-scope", *scope);
    items.emplace_back("plat", foundation::format("%ld", 2L));
    items.emplace_back("app", VIVUrudorodIZAppIdentifier());
    items.emplace_back("app_ver", VIVUrudorodIZCurrentAppVersion());
    // A version of "1.0" gives "viid-1.0".
    std::string clientVersion = foundation::format("viid-%@", VIVUrudorodIZCurrentVURVersion());
    if (!clientVersion.empty()) items.emplace_back("X-cliv", clientVersion);
    return items;
}

std::vector<VIVUrudorodIZURLQueryItem> VIVUrudorodIZTokenOperation::queryItemsWithKeyPair(
    const VIVUrudorodIZKeyPair& keyPair) {
    // Without an identity for the key pair the field stays in the form with an empty value.
    return {VIVUrudorodIZURLQueryItem("appid", VIVUrudorodIZAppIdentity(keyPair).value_or(""))};
}

// A nullopt return means finishWithResult has already been called, so the caller should just
// return. The error is tested first, and any data that came with it is ignored.
std::optional<std::string> VIVUrudorodIZTokenOperation::replyTextOrFinish(const std::optional<foundation::Data>& data,
                                                                          const foundation::ErrorPtr& error,
                                                                          long messageCode, std::string_view format) {
    if (error) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, messageCode, format, error->code);
        finishWithResult(VIVUrudorodIZTokenOperationError, std::nullopt, error);
        return std::nullopt;
    }
    // Missing data becomes an empty string, so no body and an empty body end in the same unknown
    // error.
    std::string text = data ? std::string(data->begin(), data->end()) : std::string();
    if (text.empty() || !foundation::isValidUTF8(text)) {
        finishWithResult(VIVUrudorodIZTokenOperationError, std::nullopt,
                         instanceIDError(kVIVUrudorodIZErrorCodeUnknown));
        return std::nullopt;
    }
    return text;
}

foundation::ErrorPtr VIVUrudorodIZTokenOperation::instanceIDError(long code) {
    return sharedErrorWithVIVUrudorodIZErrorCode(code);
}

void VIVUrudorodIZTokenOperation::sendRequestWithBody(foundation::URLRequest request,
                                                      const std::vector<VIVUrudorodIZURLQueryItem>& items,
                                                      long messageCode, std::string_view format) {
    const std::string content = VIVUrudorodIZQueryFromQueryItems(items);
    request.setHTTPBody(foundation::Data(content.begin(), content.end()));
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, messageCode, format, registerServer(), content);
    // Weak, so that a pending request does not keep the operation alive; a reply that finds it
    // gone is dropped.
    std::weak_ptr<foundation::Operation> weakSelf = weak_from_this();
    foundation::DataTaskCompletion reply = [weakSelf](std::optional<foundation::Data> data,
                                                      std::shared_ptr<foundation::URLResponse> response,
                                                      foundation::ErrorPtr error) {
        auto self = std::static_pointer_cast<VIVUrudorodIZTokenOperation>(weakSelf.lock());
        // A cancel can still slip in after this test. That is harmless to the outcome, since
        // finishWithResult ignores the later call.
        if (!self || self->hasFinished()) return;
        self->handleResponseWithData(std::move(data), std::move(response), std::move(error));
    };
    // The task does not run until resume. It is stored first so that a cancel from another thread
    // can find it; if the operation has already ended, the early return leaves it unstarted and
    // nothing is sent.
    auto task = sharedURLSession()->dataTaskWithRequest(std::move(request), std::move(reply));
    {
        dispatch::MutexLock lock(mutex_);
        if (finished_) return;  // cancelled while the request was being built
        dataTask_ = task;
    }
    task->resume();
}
