/*
 * Reaches classes that are not linked by looking them up by name and checking the operation before
 * the call. The helpers that call a class build on DAVClassResponding, so a missing class or
 * operation ends in null, or in an event that is dropped without a log line.
 */
#include "measurement/foundation/DAVInterop.h"

std::shared_ptr<runtime::Class> DAVClassResponding(std::string_view className, std::string_view selector) {
    auto cls = runtime::classNamed(className);
    return cls && cls->respondsTo(selector) ? cls : nullptr;
}

bool DAVObjectResponds(const runtime::Id& object, std::string_view selector) {
    return object && object->respondsTo(selector);
}

runtime::Id DAVSharedInstanceOfClass(std::string_view className) {
    // This fits only classes whose accessor is named sharedInstance; ASIdentifierManager and
    // UIApplication use other names.
    auto cls = DAVClassResponding(className, kDAVSharedInstanceSelector);
    return cls ? cls->invoke<runtime::Id()>(kDAVSharedInstanceSelector) : nullptr;
}

void DAVLogInternalEvent(const std::string& origin, const std::string& name, foundation::Dictionary parameters) {
    auto analytics = DAVClassResponding(kDAVAnalyticsClassName, kDAVAnalyticsLogInternalEventSelector);
    if (!analytics) return;
    analytics->invoke<void(std::string, std::string, foundation::Dictionary)>(kDAVAnalyticsLogInternalEventSelector,
                                                                              origin, name, std::move(parameters));
}

const NANOMessageClass* DAVMessageClassNamed(std::string_view className) {
    auto cls = DAVClassResponding(className, kDAVMessageClassSelector);
    return cls ? cls->invoke<const NANOMessageClass*()>(kDAVMessageClassSelector) : nullptr;
}

NANOMessage DAVNewMessageOfClass(std::string_view className) {
    const NANOMessageClass* messageClass = DAVMessageClassNamed(className);
    // A missing class is passed on as a null message, so callers must test the result before
    // setting fields.
    return messageClass ? messageClass->initWithMessageInfo(nullptr) : nullptr;
}
