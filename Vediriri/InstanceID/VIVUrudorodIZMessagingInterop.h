#pragma once
// What the instance-ID library asks of cloud messaging. Messaging is a separate library
// reached only by class name through the runtime registry: its presence is optional, and
// every use checks that the class (and the operation) is there first.
//
// Operations of the class "VEDMessaging", with the signatures they are registered with:
// - class operation "messaging", runtime::Id(): the messaging instance of the default
//   app, or null while there is none;
// - instance operation "isAutoInitEnabled", bool(): whether automatic initialisation is on;
// - class operation "VEDMessagingSDKCurrentLocale", std::string(): the locale messaging
//   works in (never empty; "en" when nothing matches);
// - class operation "VEDMessagingSDKVersion", std::string(): messaging's version.
// Messaging posts kVIVUrudorodIZAPNSTokenNotification whenever it is given an APNs token
// other than the one it holds: object the token (data), user info {"APNSTokenType": 0
// unknown, 1 sandbox, other values production}.

inline constexpr const char kVIVUrudorodIZMessagingSDKClassString[] = "VEDMessaging";
inline constexpr const char kVIVUrudorodIZMessagingSelector[] = "messaging";
inline constexpr const char kVIVUrudorodIZMessagingIsAutoInitEnabledSelector[] = "isAutoInitEnabled";
inline constexpr const char kVIVUrudorodIZMessagingCurrentLocaleSelector[] = "VEDMessagingSDKCurrentLocale";
inline constexpr const char kVIVUrudorodIZMessagingVersionSelector[] = "VEDMessagingSDKVersion";

inline constexpr const char kVIVUrudorodIZAPNSTokenNotification[] = "com.vediriri.iid.notif.apns-token";
inline constexpr const char kVIVUrudorodIZAPNSTokenTypeKey[] = "APNSTokenType";
