/*
 * Keeps the process-wide notification centre, asks for and remembers the user's permission, and
 * hands remote payloads to the delegate. A request is answered from the decision file if there is
 * one; otherwise its handler waits in the centre until answerPrompt stores the decision and
 * releases all waiting handlers together. Two kinds of lock are in play: one for the shared centre
 * and presenter, one in each centre for its delegate and prompt state. The code never holds both
 * at once, and calls handlers, presenter, observers and delegate with neither held.
 */
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "platform/dispatch/Mutex.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/Class.h"

namespace usernotifications {
namespace {

constexpr const char* kStatusKey = "status";

std::string decisionFolder() { return foundation::Container::libraryPath() + "/UserNotifications"; }
std::string decisionPath() { return decisionFolder() + "/Authorization.plist"; }

// State that belongs to the process, not to one centre, so a presenter can be set before any
// centre exists.
struct Shared {
    dispatch::Mutex mutex;
    std::shared_ptr<UNUserNotificationCenter> center GUARDED_BY(mutex);
    std::function<void(uint32_t)> presenter GUARDED_BY(mutex);
};

Shared& shared() {
    static foundation::NeverDestroyed<Shared> instance;
    return *instance;
}

// The one way out for answers. Even an answer known at once goes through the queue, so a handler
// never runs inside the caller's own request. An empty handler is accepted and dropped here, which
// lets waiting_ hold one.
void answer(const UNUserNotificationCenter::AuthorizationHandler& handler, bool granted) {
    if (!handler) return;
    dispatch::globalQueue()->async([handler, granted] { handler(granted, nullptr); });
}

}  // namespace

std::shared_ptr<UNUserNotificationCenter> UNUserNotificationCenter::currentNotificationCenter() {
    dispatch::MutexLock lock(shared().mutex);
    // Created on first use under the lock, so two threads asking at the same time get the same
    // centre.
    if (!shared().center) shared().center = std::make_shared<UNUserNotificationCenter>();
    return shared().center;
}

void UNUserNotificationCenter::resetForTesting() {
    dispatch::MutexLock lock(shared().mutex);
    // Drops only this reference; a caller that still holds the old centre keeps it, while the next
    // currentNotificationCenter() makes a new one.
    shared().center.reset();
    shared().presenter = nullptr;
}

void UNUserNotificationCenter::setPromptPresenter(std::function<void(uint32_t)> presenter) {
    dispatch::MutexLock lock(shared().mutex);
    shared().presenter = std::move(presenter);
}

std::shared_ptr<UNUserNotificationCenterDelegate> UNUserNotificationCenter::delegate() const {
    dispatch::MutexLock lock(mutex_);
    // Returns a strong reference, so the delegate cannot vanish while the caller uses it; null if
    // it is already gone.
    return delegate_.lock();
}

void UNUserNotificationCenter::setDelegate(std::weak_ptr<UNUserNotificationCenterDelegate> delegate) {
    std::shared_ptr<UNUserNotificationCenterDelegate> old;
    // Locked before the move below empties the parameter. The strong references to old and new
    // also keep both alive until the observers have been told.
    auto now = delegate.lock();
    {
        dispatch::MutexLock lock(mutex_);
        old = delegate_.lock();
        delegate_ = std::move(delegate);
    }
    // Sent after mutex_ is released, so an observer can call delegate() or setDelegate() from its
    // callback. Either value is null when there is no delegate or it is not a runtime object.
    observers_.didChangeValue(weak_from_this().lock(), "delegate", std::dynamic_pointer_cast<runtime::Object>(old),
                              std::dynamic_pointer_cast<runtime::Object>(now));
}

void UNUserNotificationCenter::addObserver(const std::shared_ptr<runtime::KeyValueObserver>& observer,
                                           std::string keyPath, unsigned options, const void* context) {
    observers_.addObserver(observer, std::move(keyPath), options, context);
}

void UNUserNotificationCenter::removeObserver(const runtime::KeyValueObserver& observer, std::string_view keyPath,
                                              const void* context) {
    observers_.removeObserver(observer, keyPath, context);
}

// Reads the file on every call and takes no lock, which is why requestAuthorizationWithOptions can
// call it while holding mutex_.
UNAuthorizationStatus UNUserNotificationCenter::authorizationStatus() const {
    auto kept = foundation::FileManager::readDictionary(decisionPath());
    if (!kept) return UNAuthorizationStatus::NotDetermined;
    auto status = kept->find(kStatusKey);
    if (status == kept->end() || !status->second.isNumber()) return UNAuthorizationStatus::NotDetermined;
    // Only 1 (Denied) and 2 (Authorized) count as decisions. A stored 0 or an unknown number such
    // as 5 reads as undecided, so the next request prompts.
    switch (status->second.longLongValue()) {
        case long(UNAuthorizationStatus::Denied): return UNAuthorizationStatus::Denied;
        case long(UNAuthorizationStatus::Authorized): return UNAuthorizationStatus::Authorized;
        default: return UNAuthorizationStatus::NotDetermined;
    }
}

void UNUserNotificationCenter::requestAuthorizationWithOptions(uint32_t options,
                                                               AuthorizationHandler completionHandler) {
    // Held from the status check until the handler is queued. answerPrompt writes the decision and
    // takes the waiting handlers under the same lock, so a request either sees the decision or is
    // among the handlers released; none can slip between.
    dispatch::MutexLock lock(mutex_);
    auto status = authorizationStatus();
    if (status != UNAuthorizationStatus::NotDetermined) {
        lock.unlock();
        answer(completionHandler, status == UNAuthorizationStatus::Authorized);
        return;
    }
    waiting_.push_back(std::move(completionHandler));
    // A request made while a prompt is open just joins the queue. The presenter is not called
    // again, and the later request's options are not passed on.
    if (promptOpen_) return;
    promptOpen_ = true;
    lock.unlock();

    // Copied under the shared lock and run later without it, so the presenter may itself call
    // setPromptPresenter or answer the prompt.
    std::function<void(uint32_t)> presenter;
    {
        dispatch::MutexLock sharedLock(shared().mutex);
        presenter = shared().presenter;
    }
    if (presenter) dispatch::Queue::main()->async([presenter, options] { presenter(options); });
}

bool UNUserNotificationCenter::isPromptOpen() const {
    dispatch::MutexLock lock(mutex_);
    return promptOpen_;
}

bool UNUserNotificationCenter::answerPrompt(bool allowed) {
    std::vector<AuthorizationHandler> waiting;
    {
        dispatch::MutexLock lock(mutex_);
        // Of two competing answers only the first finds the prompt open; the second changes
        // nothing and gets false.
        if (!promptOpen_) return false;
        promptOpen_ = false;
        // Stored before any handler is queued, so a handler that reads authorizationStatus() finds
        // the new decision when the write succeeded.
        keepDecision(allowed);
        // Taking the whole list leaves waiting_ empty, so each handler is answered once.
        waiting.swap(waiting_);
    }
    for (const auto& handler : waiting) answer(handler, allowed);
    return true;
}

// Writes the decision only: an open prompt stays open and its waiting handlers stay queued until
// answerPrompt.
void UNUserNotificationCenter::setAuthorizationDecision(bool allowed) {
    dispatch::MutexLock lock(mutex_);
    keepDecision(allowed);
}

// Both callers hold mutex_. The folder is made first because the file goes inside it; if that
// fails the write is not tried, and error describes the step that failed.
void UNUserNotificationCenter::keepDecision(bool allowed) {
    auto status = allowed ? UNAuthorizationStatus::Authorized : UNAuthorizationStatus::Denied;
    foundation::Error error;
    if (!foundation::FileManager::createDirectoryAtPath(decisionFolder(), true, &error) ||
        !foundation::FileManager::writeDictionary(decisionPath(), {{kStatusKey, foundation::Value(long(status))}},
                                                  &error)) {
        // The answer still holds for this launch; the next one asks again.
        foundation::NSLog("Could not keep the notification authorization: %@", error);
    }
}

void UNUserNotificationCenter::deliverRemoteNotification(const foundation::Dictionary& payload,
                                                         RemoteDelivery delivery) {
    // Built on the calling thread, so the date is the time of arrival and not of delivery, and the
    // queued block does not need the caller's payload. Each delivery gets its own identifier, even
    // for equal payloads.
    auto notification =
        notificationFromRemotePayload(payload, foundation::UUID().UUIDString(), foundation::Date::now());
    // Keeps the centre alive until the block has run. This needs the centre to be owned by a
    // shared_ptr.
    auto self = std::static_pointer_cast<UNUserNotificationCenter>(shared_from_this());
    dispatch::Queue::main()->async([self, notification, delivery] {
        // Looked up when the block runs: a delegate set after the payload arrived still receives
        // it, and one released meanwhile does not.
        auto delegate = self->delegate();
        if (!delegate) return;
        auto object = std::dynamic_pointer_cast<runtime::Object>(delegate);
        if (delivery == RemoteDelivery::ArrivedInFront) {
            std::function<void(uint32_t)> handler = [](uint32_t) {};
            // The class is asked at each delivery, so a method added or replaced at run time takes
            // effect from the next one.
            if (object && object->respondsTo(kWillPresentNotificationSelector)) {
                runtime::invoke<WillPresentOperation>(*object, kWillPresentNotificationSelector, runtime::Id(self),
                                                      runtime::Id(notification), handler);
            } else {
                // The type of the second argument selects between the two overloads of the same
                // name; a notification means will-present, a response means did-receive.
                delegate->userNotificationCenter(*self, notification, handler);
            }
        } else {
            auto response =
                std::make_shared<UNNotificationResponse>(notification, UNNotificationDefaultActionIdentifier);
            std::function<void()> handler = [] {};
            if (object && object->respondsTo(kDidReceiveNotificationResponseSelector)) {
                runtime::invoke<DidReceiveResponseOperation>(*object, kDidReceiveNotificationResponseSelector,
                                                             runtime::Id(self), runtime::Id(response), handler);
            } else {
                delegate->userNotificationCenter(*self, response, handler);
            }
        }
    });
}

const runtime::Protocol& userNotificationCenterDelegateProtocol() {
    // The static is initialized once even when several threads come here first, and every caller
    // gets the same protocol object.
    static const auto* protocol = [] {
        auto* made = new runtime::Protocol(
            runtime::Protocol::of<UNUserNotificationCenterDelegate>("UNUserNotificationCenterDelegate"));
        made->declareMethod(kWillPresentNotificationSelector, "v@:@@@?", false, true)
            .declareMethod(kDidReceiveNotificationResponseSelector, "v@:@@@?", false, true);
        return made;
    }();  // never destroyed: delivery on any thread may ask for it
    return *protocol;
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredUserNotificationsReset(
    foundation::ResetRegistry::Layer::UserNotifications, &UNUserNotificationCenter::resetForTesting);
}  // namespace

}  // namespace usernotifications
