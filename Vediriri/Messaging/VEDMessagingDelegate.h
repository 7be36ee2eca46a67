#pragma once
// VEDMessagingDelegate: the app's messaging delegate, as the facade calls it. Every
// operation is optional: the app registers a runtime class for its delegate's C++ type
// (runtime::Class::make, registerClass) holding the instance operations it implements,
// under the names and with the signatures below, and the facade asks the delegate by name
// (runtime::Object::respondsTo) before each call. The facade holds the delegate weakly and
// calls it on the main thread only.

#include <memory>
#include <string>

class VEDMessaging;

// "messaging:didReceiveRegistrationToken:": the default registration token changed to a
// new, non-empty value.
inline constexpr const char kVEDMessagingDidReceiveRegistrationTokenSelector[] =
    "messaging:didReceiveRegistrationToken:";
using VEDMessagingDidReceiveRegistrationTokenSignature = void(std::shared_ptr<VEDMessaging> messaging,
                                                              std::string token);

class VEDMessagingRemoteMessage;
// "messaging:didReceiveMessage:": a data message came over the direct channel.
inline constexpr const char kVEDMessagingDidReceiveMessageSelector[] = "messaging:didReceiveMessage:";
using VEDMessagingDidReceiveMessageSignature = void(std::shared_ptr<VEDMessaging> messaging,
                                                    std::shared_ptr<VEDMessagingRemoteMessage> remoteMessage);
