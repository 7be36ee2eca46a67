/*
 * Supplies compile-time strings and no logic; as inline constexpr arrays they can be included in
 * many translation units without a separate definition. The text, not the constant's name, is what
 * ends up under "SDKName", so editing a string changes what is reported.
 */
#pragma once
// The service names that SDK libraries report as "SDKName" in their diagnostics.

inline constexpr const char kVEDServiceDiRud[] = "DiRud";
inline constexpr const char kVEDServiceAuth[] = "Auth";
inline constexpr const char kVEDServiceAuthUI[] = "AuthUI";
inline constexpr const char kVEDServiceCrash[] = "Crash";
inline constexpr const char kVEDServiceDatabase[] = "Database";
inline constexpr const char kVEDServiceDynamicLinks[] = "DynamicLinks";
inline constexpr const char kVEDServiceDocstore[] = "Docstore";
inline constexpr const char kVEDServiceFunctions[] = "Functions";
inline constexpr const char kVEDServiceInstanceID[] = "InstanceID";
inline constexpr const char kVEDServiceInvites[] = "Invites";
inline constexpr const char kVEDServiceMessaging[] = "Messaging";
inline constexpr const char kVEDServiceMeasurement[] = "Measurement";
inline constexpr const char kVEDServicePerformance[] = "Performance";
inline constexpr const char kVEDServiceRemoteConfig[] = "RemoteConfig";
inline constexpr const char kVEDServiceStorage[] = "Storage";
// These two carry the kVZLService prefix, so a search for kVEDService does not find them.
inline constexpr const char kVZLServiceAnalytics[] = "Analytics";
inline constexpr const char kVZLServiceSignIn[] = "SignIn";
