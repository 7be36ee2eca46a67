/*
 * Hooks into the app's remote-notification callbacks and passes what arrives to two functions, one
 * for messages and one for the device token. The app delegate's callbacks come through a
 * registered interceptor, while the notification centre's delegate has up to two methods replaced
 * at run time. Observing the centre's delegate property moves the replacements along when the
 * delegate changes. A replacement first delivers the user info, then calls the implementation it
 * displaced. The shared fields are guarded by mutex_, held only briefly because the steps call one
 * another and lock it again.
 */
#include "Vediriri/Messaging/VEDMessagingRemoteNotificationsProxy.h"

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/SharedInstance.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"
// Only the centre's selectors and operation signatures: the layer itself is reached by name.
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace {

using usernotifications::DidReceiveResponseOperation;
using usernotifications::kDidReceiveNotificationResponseSelector;
using usernotifications::kWillPresentNotificationSelector;
using usernotifications::WillPresentOperation;

constexpr const char kUserNotificationCenterClassName[] = "UNUserNotificationCenter";
constexpr const char kUserNotificationCenterDelegateProtocolName[] = "UNUserNotificationCenterDelegate";
constexpr const char kDelegateKeyPath[] = "delegate";

// Tags the proxy's observation of the centre's delegate: its own address is unique.
const void* const UserNotificationObserverContext = &UserNotificationObserverContext;

// YES when the object's runtime class is the named class or inherits from it.
bool isKindOfClassNamed(const runtime::Object& object, std::string_view className) {
    // Compares names up the superclass chain, since the classes are known here by name alone; an
    // instance of a subclass matches at one of the later steps.
    for (auto cls = object.runtimeClass(); cls; cls = cls->superclass()) {
        if (cls->name() == className) return true;
    }
    return false;
}

// A null object is an instance of nothing, so callers may pass one without checking first.
bool isInstanceOf(const runtime::Id& object, std::string_view className) {
    return object && isKindOfClassNamed(*object, className);
}

// A missing key and a key with a null value both mean there is no object, as when a delegate is
// set for the first time or cleared.
bool isPresent(const foundation::Dictionary& change, const char* key) {
    auto it = change.find(key);
    return it != change.end() && !it->second.isNull();
}

// The shared proxy; the holder is never destroyed, as the replaced methods may run until the
// process ends. Only the test reset gives the proxy up.
foundation::SharedInstance<VEDMessagingRemoteNotificationsProxy>& sharedProxyHolder() {
    static foundation::NeverDestroyed<foundation::SharedInstance<VEDMessagingRemoteNotificationsProxy>> holder;
    return *holder;
}

}  // namespace

// ---- Class side ----

VEDMessagingRemoteNotificationsProxy::Messaging VEDMessagingRemoteNotificationsProxy::facadeMessaging() {
    // The facade is looked up at each call and not captured, so the functions hold no reference to
    // it; when there is none, the message or token is dropped.
    return {[](const foundation::Dictionary& userInfo) {
                if (auto messaging = VEDMessaging::messaging()) (void)messaging->appDidReceiveMessage(userInfo);
            },
            [](const foundation::Data& deviceToken) {
                if (auto messaging = VEDMessaging::messaging()) messaging->setAPNSToken(deviceToken);
            }};
}

// swizzleMethodsIfPossible() does not ask this itself, so the check belongs to its caller.
bool VEDMessagingRemoteNotificationsProxy::canSwizzleMethods() {
    return utilities::VZUAppDelegateSwizzler::isAppDelegateProxyEnabled();
}

// The proxy has to be owned by a shared_ptr, because installing it calls shared_from_this(), which
// throws on an object without an owner.
std::shared_ptr<VEDMessagingRemoteNotificationsProxy> VEDMessagingRemoteNotificationsProxy::sharedProxy() {
    return sharedProxyHolder().get([] { return std::make_shared<VEDMessagingRemoteNotificationsProxy>(); });
}

namespace vediriri_messaging::detail {

// Released outside the holder's lock: the proxy's destructor restores what it replaced.
void forgetSharedProxy() { sharedProxyHolder().release(); }

}  // namespace vediriri_messaging::detail

VEDMessagingRemoteNotificationsProxy::VEDMessagingRemoteNotificationsProxy(Messaging messaging)
    : messaging_(std::move(messaging)) {}

// The originals must go back before the fields die: the replacements hold the proxy weakly, and
// once it is gone they can no longer look up what they displaced. No step here may use
// shared_from_this(), which throws during destruction.
VEDMessagingRemoteNotificationsProxy::~VEDMessagingRemoteNotificationsProxy() {
    unswizzleAllMethods();
    removeUserNotificationCenterDelegateObserver();
}

// ---- Installation ----

void VEDMessagingRemoteNotificationsProxy::swizzleMethodsIfPossible() {
    {
        dispatch::MutexLock lock(mutex_);
        // An earlier installation already registered the interceptor and the observer, so there is
        // nothing left to do.
        if (didSwizzleMethods_) return;
    }
    utilities::VZUAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods();
    // The ID that comes back is kept for unswizzleAllMethods(), which needs it to unregister the
    // interceptor.
    auto interceptorID = utilities::VZUAppDelegateSwizzler::registerAppDelegateInterceptor(
        std::static_pointer_cast<VEDMessagingRemoteNotificationsProxy>(shared_from_this()));
    {
        dispatch::MutexLock lock(mutex_);
        appDelegateInterceptorID_ = std::move(interceptorID);
    }
    // The centre is optional: if the class is not there or lacks the selector, this part is
    // skipped and the app delegate's callbacks still work.
    if (auto centerClass = runtime::classNamed(kUserNotificationCenterClassName);
        centerClass && centerClass->respondsTo("currentNotificationCenter")) {
        auto center = centerClass->invoke<runtime::Id()>("currentNotificationCenter");
        if (isInstanceOf(center, kUserNotificationCenterClassName))
            listenForDelegateChangesInUserNotificationCenter(center);
    }
    dispatch::MutexLock lock(mutex_);
    // Set even when no centre was found, so a later call does not register a second interceptor.
    didSwizzleMethods_ = true;
}

void VEDMessagingRemoteNotificationsProxy::unswizzleAllMethods() {
    std::string interceptorID;
    std::map<std::string, std::vector<std::string>, std::less<>> swizzled;
    {
        dispatch::MutexLock lock(mutex_);
        // Both fields are copied out because unswizzleSelector() takes mutex_ itself; holding it
        // across the loop would lock it twice on the same thread.
        interceptorID = appDelegateInterceptorID_;
        swizzled = swizzledSelectorsByClass_;
    }
    if (!interceptorID.empty())
        utilities::VZUAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(interceptorID);
    for (const auto& [className, selectors] : swizzled) {
        auto cls = runtime::classNamed(className);
        // A class that can no longer be found by name has nothing to restore, and the others still
        // get their turn.
        if (!cls) continue;
        for (const auto& selector : selectors) unswizzleSelector(selector, cls);
    }
    dispatch::MutexLock lock(mutex_);
    swizzledSelectorsByClass_.clear();
}

// ---- The notification centre and its delegate ----

void VEDMessagingRemoteNotificationsProxy::listenForDelegateChangesInUserNotificationCenter(const runtime::Id& center) {
    if (!isInstanceOf(center, kUserNotificationCenterClassName)) return;
    auto protocol = runtime::protocolNamed(kUserNotificationCenterDelegateProtocolName);
    // The empty class name means that an object of any class will do; what counts is the protocol,
    // tested next.
    auto delegate = getNamedPropertyFromObject(*center, kDelegateKeyPath, "");
    // The observer is told about later changes only, as its options do not ask for the initial
    // value, so a delegate that is already set has to be handled here.
    if (delegate && protocol && delegate->conformsTo(*protocol)) swizzleUserNotificationCenterDelegate(delegate);
    // Added even when there is no delegate yet, so that one set later is picked up.
    addDelegateObserverToUserNotificationCenter(center);
}

void VEDMessagingRemoteNotificationsProxy::swizzleUserNotificationCenterDelegate(const runtime::Id& delegate) {
    if (!delegate) return;
    {
        dispatch::MutexLock lock(mutex_);
        // The same delegate set again already has its methods replaced; going on would only track
        // its selectors a second time.
        if (currentUserNotificationCenterDelegate_ == delegate) return;
    }
    auto protocol = runtime::protocolNamed(kUserNotificationCenterDelegateProtocolName);
    auto cls = delegate->runtimeClass();
    if (!protocol || !delegate->conformsTo(*protocol) || !cls) return;
    // A method is replaced only if the delegate answers to it. Adding one it lacks would change
    // its respondsTo() answer and make it look as if it handled the callback.
    if (delegate->respondsTo(kWillPresentNotificationSelector)) {
        swizzleSelector(kWillPresentNotificationSelector, cls, willPresentReplacement(), *protocol);
    }
    if (delegate->respondsTo(kDidReceiveNotificationResponseSelector)) {
        swizzleSelector(kDidReceiveNotificationResponseSelector, cls, didReceiveResponseReplacement(), *protocol);
    }
    dispatch::MutexLock lock(mutex_);
    // Remembered after the replacements are in place; unswizzleUserNotificationCenterDelegate()
    // acts on no other object than this one.
    currentUserNotificationCenterDelegate_ = delegate;
    hasSwizzledUserNotificationDelegate_ = true;
}

void VEDMessagingRemoteNotificationsProxy::unswizzleUserNotificationCenterDelegate(const runtime::Id& delegate) {
    runtime::Id current;
    {
        dispatch::MutexLock lock(mutex_);
        // The null test is needed in its own right: with no current delegate, a null argument
        // would equal the field and get past the comparison.
        if (!delegate || currentUserNotificationCenterDelegate_ != delegate) return;
        current = currentUserNotificationCenterDelegate_;
    }
    // Both selectors are tried though perhaps only one was replaced; unswizzleSelector() leaves a
    // method alone when it has no saved original and is not one of the replacements.
    if (auto cls = current->runtimeClass()) {
        unswizzleSelector(kWillPresentNotificationSelector, cls);
        unswizzleSelector(kDidReceiveNotificationResponseSelector, cls);
    }
    dispatch::MutexLock lock(mutex_);
    currentUserNotificationCenterDelegate_ = nullptr;
    hasSwizzledUserNotificationDelegate_ = false;
}

void VEDMessagingRemoteNotificationsProxy::addDelegateObserverToUserNotificationCenter(const runtime::Id& center) {
    // Drops an earlier observation first, so that a repeated call does not leave the proxy
    // registered twice and handling each change twice.
    removeUserNotificationCenterDelegateObserver();
    auto* observable = dynamic_cast<runtime::KeyValueObservable*>(center.get());
    // A centre that does not support observation keeps the replacements made so far, but later
    // delegate changes go unnoticed.
    if (!observable) return;
    try {
        // Old and new values are both requested because observeValueForKeyPath() undoes the
        // replacements on the one and makes them on the other.
        observable->addObserver(std::static_pointer_cast<VEDMessagingRemoteNotificationsProxy>(shared_from_this()),
                                kDelegateKeyPath,
                                runtime::NSKeyValueObservingOptionNew | runtime::NSKeyValueObservingOptionOld,
                                UserNotificationObserverContext);
    } catch (const foundation::Exception& exception) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRemoteNotificationsProxy000,
            "Encountered exception trying to add a KVO observer for UNUserNotificationCenter's 'delegate' property: %@",
            exception.description());
        // The centre is not stored on this path, so removeUserNotificationCenterDelegateObserver()
        // will not try to remove an observer that was never added.
        return;
    }
    dispatch::MutexLock lock(mutex_);
    userNotificationCenter_ = center;
    isObservingUserNotificationDelegateChanges_ = true;
}

void VEDMessagingRemoteNotificationsProxy::removeUserNotificationCenterDelegateObserver() {
    runtime::Id center;
    {
        dispatch::MutexLock lock(mutex_);
        center = userNotificationCenter_;
    }
    // No stored centre means no observation, which makes this a no-op on the first installation
    // and on repeated calls.
    if (!center) return;
    try {
        if (auto* observable = dynamic_cast<runtime::KeyValueObservable*>(center.get())) {
            // Passes the object itself and not a shared pointer, since this also runs from the
            // destructor. The context matches the one given to addObserver(), so only this
            // registration is meant.
            observable->removeObserver(*this, kDelegateKeyPath, UserNotificationObserverContext);
        }
    } catch (const foundation::Exception& exception) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRemoteNotificationsProxy001,
            "Encountered exception trying to remove a KVO observer for UNUserNotificationCenter's 'delegate' property: "
            "%@",
            exception.description());
        // The fields keep their values here, so the proxy still counts as observing.
        return;
    }
    dispatch::MutexLock lock(mutex_);
    userNotificationCenter_ = nullptr;
    isObservingUserNotificationDelegateChanges_ = false;
}

void VEDMessagingRemoteNotificationsProxy::observeValueForKeyPath(const std::string& keyPath, const runtime::Id& object,
                                                                  const foundation::Dictionary& change,
                                                                  const void* context) {
    // Another context means a registration that is not this class's own, so the base class gets
    // it.
    if (context != UserNotificationObserverContext) {
        runtime::KeyValueObserver::observeValueForKeyPath(keyPath, object, change, context);
        return;
    }
    if (keyPath != kDelegateKeyPath) return;
    // The old delegate comes first: originals are kept by selector alone, so the new delegate's
    // would overwrite the old one's before they were put back. A change from an object to null
    // runs only this half, and one from null to an object only the next.
    if (isPresent(change, runtime::NSKeyValueChangeOldKey)) {
        unswizzleUserNotificationCenterDelegate(change.at(runtime::NSKeyValueChangeOldKey).objectAs<runtime::Object>());
    }
    if (isPresent(change, runtime::NSKeyValueChangeNewKey)) {
        swizzleUserNotificationCenterDelegate(change.at(runtime::NSKeyValueChangeNewKey).objectAs<runtime::Object>());
    }
}

// ---- The method-replacement layer ----

void VEDMessagingRemoteNotificationsProxy::saveOriginalImplementation(runtime::Implementation imp,
                                                                      const std::string& selector) {
    if (!imp || selector.empty()) return;
    dispatch::MutexLock lock(mutex_);
    // There is one entry for each selector, whatever the class; a second save for the same
    // selector replaces the first.
    originalAppDelegateImps_.insert_or_assign(selector, std::move(imp));
}

runtime::Implementation VEDMessagingRemoteNotificationsProxy::originalImplementationForSelector(
    std::string_view selector) const {
    // The result is a copy made under the lock, so it stays usable after the entry is removed.
    // Null tells the caller that there is nothing to call on to or put back.
    dispatch::MutexLock lock(mutex_);
    auto it = originalAppDelegateImps_.find(selector);
    return it == originalAppDelegateImps_.end() ? nullptr : it->second;
}

void VEDMessagingRemoteNotificationsProxy::trackSwizzledSelector(const std::string& selector,
                                                                 const runtime::Class& cls) {
    dispatch::MutexLock lock(mutex_);
    // Filed under the class name and not the class object; unswizzleAllMethods() looks the class
    // up again by that name.
    swizzledSelectorsByClass_[cls.name()].push_back(selector);
}

void VEDMessagingRemoteNotificationsProxy::removeImplementationForSelector(std::string_view selector) {
    dispatch::MutexLock lock(mutex_);
    // Found first and erased by iterator, because std::map::erase() takes a string_view key only
    // from C++23 on.
    if (auto it = originalAppDelegateImps_.find(selector); it != originalAppDelegateImps_.end()) {
        originalAppDelegateImps_.erase(it);
    }
}

// Replaces the method if the class has one and adds it otherwise. In the first case the displaced
// implementation is saved for the replacement to call and for unswizzleSelector() to put back.
void VEDMessagingRemoteNotificationsProxy::swizzleSelector(const std::string& selector,
                                                           const std::shared_ptr<runtime::Class>& cls,
                                                           const runtime::Implementation& imp,
                                                           const runtime::Protocol& protocol) {
    if (auto method = runtime::class_getInstanceMethod(cls, selector)) {
        auto displaced = runtime::method_setImplementation(*method, imp);
        // The class's answer for unknown selectors is no real original and is not saved. Nor is
        // the replacement itself, met when the class was already swizzled: as its own original it
        // would call itself without end.
        if (displaced && displaced != nonExistantMethodImplementationForClass(*cls) && displaced != imp) {
            saveOriginalImplementation(displaced, selector);
        }
    } else {
        // Asks for an optional instance method of the protocol (not required, instance), whose
        // type string the added method needs.
        auto description = runtime::protocol_getMethodDescription(protocol, selector, false, true);
        if (!runtime::class_addMethod(*cls, selector, imp, description ? description->types : std::string())) {
            VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRemoteNotificationsProxy003,
                                                     "Could not add method for %@ to class %@", selector, cls->name());
        }
    }
    trackSwizzledSelector(selector, *cls);
}

void VEDMessagingRemoteNotificationsProxy::unswizzleSelector(const std::string& selector,
                                                             const std::shared_ptr<runtime::Class>& cls) {
    auto method = runtime::class_getInstanceMethod(cls, selector);
    if (!method) return;
    // Once put back, the original is forgotten, so a second undo does not set it again.
    if (auto original = originalImplementationForSelector(selector)) {
        runtime::method_setImplementation(*method, original);
        removeImplementationForSelector(selector);
    } else if (isReplacement(runtime::class_getMethodImplementation(*cls, selector))) {
        // Reached when the replacement is still in place without a saved original, as for a method
        // that swizzleSelector() added. The method stays but now gives the class's answer for
        // unknown selectors; a later swizzle recognises that answer and does not save it.
        runtime::method_setImplementation(*method, nonExistantMethodImplementationForClass(*cls));
    }
}

runtime::Implementation VEDMessagingRemoteNotificationsProxy::nonExistantMethodImplementationForClass(
    const runtime::Class& cls) {
    // The selector is one the class is not expected to have, so the result is whatever the class
    // gives for a missing method.
    return runtime::class_getMethodImplementation(cls, "aNonExistantMethod");
}

runtime::Implementation VEDMessagingRemoteNotificationsProxy::willPresentReplacement() {
    dispatch::MutexLock lock(mutex_);
    // Made once and then reused, since swizzleSelector() and isReplacement() recognise the
    // replacement by comparing it with this very value.
    if (!willPresentReplacement_) {
        // Weak, because the proxy stores the implementation: a strong pointer would make a cycle,
        // and the destructor that restores the methods would never run.
        std::weak_ptr<VEDMessagingRemoteNotificationsProxy> weakSelf =
            std::static_pointer_cast<VEDMessagingRemoteNotificationsProxy>(shared_from_this());
        willPresentReplacement_ = runtime::makeImplementation<WillPresentOperation>(
            [weakSelf](runtime::Object& self, runtime::Id center, runtime::Id notification,
                       std::function<void(uint32_t)> completionHandler) {
                // The temporary shared_ptr from lock() lives until the end of this full
                // expression, so the raw pointer stays valid for the whole call; it is null once
                // the proxy is gone.
                RAZ_swizzle_willPresentNotificationWithHandler(weakSelf.lock().get(), self,
                                                               kWillPresentNotificationSelector, center, notification,
                                                               completionHandler);
            });
    }
    return willPresentReplacement_;
}

runtime::Implementation VEDMessagingRemoteNotificationsProxy::didReceiveResponseReplacement() {
    dispatch::MutexLock lock(mutex_);
    if (!didReceiveResponseReplacement_) {
        // Weak for the same reason as in willPresentReplacement(): the proxy owns what is made
        // here.
        std::weak_ptr<VEDMessagingRemoteNotificationsProxy> weakSelf =
            std::static_pointer_cast<VEDMessagingRemoteNotificationsProxy>(shared_from_this());
        didReceiveResponseReplacement_ = runtime::makeImplementation<DidReceiveResponseOperation>(
            [weakSelf](runtime::Object& self, runtime::Id center, runtime::Id response,
                       std::function<void()> completionHandler) {
                RAZ_swizzle_didReceiveNotificationResponseWithHandler(weakSelf.lock().get(), self,
                                                                      kDidReceiveNotificationResponseSelector, center,
                                                                      response, completionHandler);
            });
    }
    return didReceiveResponseReplacement_;
}

bool VEDMessagingRemoteNotificationsProxy::isReplacement(const runtime::Implementation& imp) const {
    dispatch::MutexLock lock(mutex_);
    // The test for null comes first because both fields are null until first use, and a null
    // argument would otherwise match them.
    return imp && (imp == willPresentReplacement_ || imp == didReceiveResponseReplacement_);
}

void VEDMessagingRemoteNotificationsProxy::deliver(const foundation::Dictionary& userInfo) const {
    // Either function may be left unset; calling an empty std::function would throw into the app's
    // callback.
    if (messaging_.appDidReceiveMessage) messaging_.appDidReceiveMessage(userInfo);
}

// ---- The application delegate's callbacks ----

void VEDMessagingRemoteNotificationsProxy::application(uikit::UIApplication&, const foundation::Data& deviceToken) {
    if (messaging_.setAPNSToken) messaging_.setAPNSToken(deviceToken);
}

// A failed registration is only logged; the token function is not called, so an earlier token is
// left as it was.
void VEDMessagingRemoteNotificationsProxy::application(uikit::UIApplication&, const foundation::Error& error) {
    VEDMessagingSharedLogger()->logFuncError(
        __func__, kVEDMessagingMessageCodeRemoteNotificationsProxy002,
        "Error in application:didFailToRegisterForRemoteNotificationsWithError: %@", error.localizedDescription());
}

void VEDMessagingRemoteNotificationsProxy::applicationDidReceiveRemoteNotification(
    uikit::UIApplication&, const foundation::Dictionary& userInfo) {
    deliver(userInfo);
}

void VEDMessagingRemoteNotificationsProxy::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    uikit::UIApplication&, const foundation::Dictionary& userInfo, uikit::UIBackgroundFetchCompletion) {
    deliver(userInfo);  // the app's own delegate answers the completion handler
}

// ---- The fields ----

bool VEDMessagingRemoteNotificationsProxy::didSwizzleMethodsForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return didSwizzleMethods_;
}
bool VEDMessagingRemoteNotificationsProxy::hasSwizzledUserNotificationDelegateForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return hasSwizzledUserNotificationDelegate_;
}
bool VEDMessagingRemoteNotificationsProxy::isObservingUserNotificationDelegateChangesForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return isObservingUserNotificationDelegateChanges_;
}
std::map<std::string, runtime::Implementation, std::less<>>
VEDMessagingRemoteNotificationsProxy::originalAppDelegateImpsForTesting() const {
    // The maps are returned as copies, so a caller can walk them without mutex_ while the proxy
    // goes on changing its own.
    dispatch::MutexLock lock(mutex_);
    return originalAppDelegateImps_;
}
std::map<std::string, std::vector<std::string>, std::less<>>
VEDMessagingRemoteNotificationsProxy::swizzledSelectorsByClass() const {
    dispatch::MutexLock lock(mutex_);
    return swizzledSelectorsByClass_;
}
runtime::Id VEDMessagingRemoteNotificationsProxy::userNotificationCenter() const {
    dispatch::MutexLock lock(mutex_);
    return userNotificationCenter_;
}
runtime::Id VEDMessagingRemoteNotificationsProxy::currentUserNotificationCenterDelegateForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return currentUserNotificationCenterDelegate_;
}
std::string VEDMessagingRemoteNotificationsProxy::appDelegateInterceptorIDForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return appDelegateInterceptorID_;
}

// ---- Free functions ----

runtime::Id getNamedPropertyFromObject(const runtime::Object& object, std::string_view name,
                                       std::string_view expectedClass) {
    // Asked first so that an object without the property gives null and is never sent a selector
    // it does not know.
    if (!object.respondsTo(name)) return nullptr;
    runtime::Id value;
    try {
        // The cast is needed because invoke() takes a non-const object, while callers of this
        // function hold a const one.
        value = runtime::invoke<runtime::Id()>(const_cast<runtime::Object&>(object), name);
    } catch (const foundation::Exception&) {
        return nullptr;  // answered with another kind of value
    }
    // An empty expected class accepts any object; otherwise the value's class, or one it inherits
    // from, must bear the name.
    if (!value || (!expectedClass.empty() && !isKindOfClassNamed(*value, expectedClass))) return nullptr;
    return value;
}

// Goes from the notification to its request, its content and then its user info, giving up with no
// value at the first step that is missing or of another class. Callers then deliver nothing.
std::optional<foundation::Dictionary> userInfoFromNotification(const runtime::Id& notification) {
    if (!notification) return std::nullopt;
    auto request = getNamedPropertyFromObject(*notification, "request", "UNNotificationRequest");
    if (!request) return std::nullopt;
    auto content = getNamedPropertyFromObject(*request, "content", "UNNotificationContent");
    if (!content || !content->respondsTo("userInfo")) return std::nullopt;
    try {
        // Read as a general value and not through getNamedPropertyFromObject(), which returns
        // objects only. Anything but a dictionary falls through to the empty result.
        auto userInfo = runtime::invoke<foundation::Value()>(*content, "userInfo");
        if (auto* dictionary = userInfo.dictionary()) return *dictionary;
    } catch (const foundation::Exception&) {
    }
    return std::nullopt;
}

void RAZ_swizzle_willPresentNotificationWithHandler(VEDMessagingRemoteNotificationsProxy* proxy, runtime::Object& self,
                                                    std::string_view selector, const runtime::Id& center,
                                                    const runtime::Id& notification,
                                                    const std::function<void(uint32_t)>& completionHandler) {
    // Fetched before deliver() runs: if that call leads to a change of delegate, the saved entry
    // is removed, but this copy can still be called.
    auto displaced = proxy ? proxy->originalImplementationForSelector(selector) : nullptr;
    // A failed check skips only the delivery; the displaced implementation is called below with
    // whatever arguments came in.
    if (proxy && isInstanceOf(center, kUserNotificationCenterClassName) &&
        isInstanceOf(notification, "UNNotification") && completionHandler) {
        if (auto userInfo = userInfoFromNotification(notification)) proxy->deliver(*userInfo);
    }
    // The completion handler is passed on and not called here, because the app's own method
    // answers it and a second answer would be one too many.
    if (displaced)
        runtime::callImplementation<WillPresentOperation>(displaced, self, selector, center, notification,
                                                          completionHandler);
}

// Works like the function above, except that the notification is wrapped in the user's response
// and has to be taken out first.
void RAZ_swizzle_didReceiveNotificationResponseWithHandler(VEDMessagingRemoteNotificationsProxy* proxy,
                                                           runtime::Object& self, std::string_view selector,
                                                           const runtime::Id& center, const runtime::Id& response,
                                                           const std::function<void()>& completionHandler) {
    auto displaced = proxy ? proxy->originalImplementationForSelector(selector) : nullptr;
    if (proxy && isInstanceOf(center, kUserNotificationCenterClassName) &&
        isInstanceOf(response, "UNNotificationResponse") && completionHandler) {
        // May come back null; userInfoFromNotification() accepts that and returns no value, so
        // nothing is delivered.
        auto notification = getNamedPropertyFromObject(*response, "notification", "UNNotification");
        if (auto userInfo = userInfoFromNotification(notification)) proxy->deliver(*userInfo);
    }
    // Runs after the delivery, so messaging has seen the user info before the app's own method
    // handles the response.
    if (displaced)
        runtime::callImplementation<DidReceiveResponseOperation>(displaced, self, selector, center, response,
                                                                 completionHandler);
}
