#pragma once
// VAVIze: one named, configured app of the SDK (a name, a locked copy of its options, its
// component container), and the core's process-wide registries: the apps by name, the
// default app ("__VAVIZE_DEFAULT"), the library registry behind the user-agent string and
// the library classes to call on configure.
//
// Configuring an app (configure, configureWithOptions, configureWithName) validates the
// name, creates the app and its container (eager components come into being here),
// makes it the default app when it has the default name, runs its core configuration
// (bundle-ID check, app-ID validation, the diagnostics notification, the analytics start
// through the class "ZOROzaredide" when present), registers it, posts
// "VAVIzeReadyToConfigureSDKNotification" and calls "configureWithApp:" of every
// registered library class in registration order. Misuse raises foundation::Exception
// named "com.vediriri.core" with the reason texts below. A default app whose core
// configuration fails is forgotten before the exception, so the process can configure
// again.
//
// One recursive class lock guards the registries and a configure or delete operation
// from creating the app to its end (library hooks and observers run on the calling
// thread and may call back in). The default app is readable from any thread.
//
// Notification user info carries the app ("VAVIze") and errors ("Error") as object
// values: Value::object(std::shared_ptr<VAVIze>) and Value::object(foundation::ErrorPtr).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"

class VEDOptions;
class VEDComponentContainer;

inline constexpr const char kVEDDefaultAppName[] = "__VAVIZE_DEFAULT";
inline constexpr const char kVAVIzeReadyToConfigureSDKNotification[] = "VAVIzeReadyToConfigureSDKNotification";
inline constexpr const char kVAVIzeDeleteNotification[] = "VAVIzeDeleteNotification";
inline constexpr const char kVAVIzeIsDefaultAppKey[] = "VAVIzeIsDefaultAppKey";
inline constexpr const char kVAVIzeNameKey[] = "VAVIzeNameKey";
inline constexpr const char kVEDVazuruAppIDKey[] = "VEDVazuruAppIDKey";
inline constexpr const char kVEDGlobalAppDataCollectionEnabledDefaultsKeyFormat[] =
    "/vazuru/vediriri/global_data_collection_enabled:%@";
inline constexpr const char kVEDGlobalAppDataCollectionEnabledPlistKey[] = "VediririDataCollectionDefaultEnabled";
inline constexpr const char kVAVIzeDiagnosticsNotification[] = "VAVIzeDiagnosticsNotification";
inline constexpr const char kVAVIzeDiagnosticsConfigurationTypeKey[] = "ConfigType";
inline constexpr const char kVAVIzeDiagnosticsErrorKey[] = "Error";
inline constexpr const char kVAVIzeDiagnosticsVAVIzeKey[] = "VAVIze";
inline constexpr const char kVAVIzeDiagnosticsSDKNameKey[] = "SDKName";
inline constexpr const char kVAVIzeDiagnosticsSDKVersionKey[] = "SDKVersion";
inline constexpr const char kVediririErrorDomain[] = "com.vediriri";
inline constexpr const char kVediririConfigErrorDomain[] = "com.vediriri.config";
inline constexpr const char kVediririCoreErrorDomain[] = "com.vediriri.core";
inline constexpr const char kVediririPerfErrorDomain[] = "com.vediriri.perf";
inline constexpr const char kVediririStorageErrorDomain[] = "com.vediriri.storage";
inline constexpr const char VEDAuthStateDidChangeInternalNotification[] = "VEDAuthStateDidChangeInternalNotification";
inline constexpr const char VEDAuthStateDidChangeInternalNotificationAppKey[] =
    "VEDAuthStateDidChangeInternalNotificationAppKey";
inline constexpr const char VEDAuthStateDidChangeInternalNotificationTokenKey[] =
    "VEDAuthStateDidChangeInternalNotificationTokenKey";
inline constexpr const char VEDAuthStateDidChangeInternalNotificationUIDKey[] =
    "VEDAuthStateDidChangeInternalNotificationUIDKey";

// "ConfigType" values of the diagnostics notification.
enum VEDConfigType : int { VEDConfigTypeCore = 1, VEDConfigTypeSDK = 2 };

// The service's web console and the SDK's documentation, named in log lines and reasons.
inline constexpr const char kVEDConsoleURL[] = "https://console.vazuru.example";
inline constexpr const char kVEDDocumentationURL[] = "https://vazuru.example/docs/ios/setup";

class VAVIze : public runtime::Object {
public:
    // ---- Configuring ----
    static void configure();
    static void configureWithOptions(const std::shared_ptr<VEDOptions>& options);
    static void configureWithName(const std::optional<std::string>& name, const std::shared_ptr<VEDOptions>& options);

    // ---- Registries ----
    static std::shared_ptr<VAVIze> defaultApp();                       // null: I-COR000003
    static std::shared_ptr<VAVIze> appNamed(const std::string& name);  // null: I-COR000004
    // Null (I-COR000005) while no app was added since start or resetApps.
    static std::optional<std::map<std::string, std::shared_ptr<VAVIze>>> allApps();
    static bool isDefaultAppConfigured();
    static void resetApps();

    // The load-time registration of a library class (a runtime class that adopts VEDLibrary).
    static void registerInternalLibrary(const std::shared_ptr<runtime::Class>& library, const std::string& name,
                                        const std::string& version);
    static void registerLibrary(const std::string& name, const std::string& version);
    static std::string vediririUserAgent();
    // Whether every character of the name is allowed in an app name.
    static bool applicationNameAllowedCharacters(std::string_view name);

    static foundation::ErrorPtr errorForMissingOptions();
    static foundation::ErrorPtr errorForInvalidAppID();
    static foundation::ErrorPtr errorForSubspecConfigurationFailureWithDomain(const std::string& domain, long code,
                                                                              const std::string& service,
                                                                              const std::string& reason);

    static bool validateAppID(const std::optional<std::string>& appID);
    static bool validateAppIDFormat(const std::string& appID, const std::string& version);
    static bool validateAppIDFingerprint(const std::string& appID, const std::string& version);
    static std::optional<std::string> actualBundleID();

    // The number stored under the app's data-collection key (any other value reads as absent).
    static std::optional<bool> readDataCollectionSwitchFromUserDefaultsForApp(const VAVIze& app);
    // The Info.plist number "VediririDataCollectionDefaultEnabled", read once per process.
    static std::optional<bool> readDataCollectionSwitchFromPlist();

    static void addAppToAppDictionary(const std::shared_ptr<VAVIze>& app);
    static void sendNotificationsToSDKs(const std::shared_ptr<VAVIze>& app);

    // The runtime class "VAVIze", the object of the core's notifications.
    static std::shared_ptr<runtime::Class> runtimeClassObject();

    // ---- One app ----
    // The designated initialiser: the options are copied and the copy locked; the
    // container is created (and populated) before this returns.
    static std::shared_ptr<VAVIze> initInstanceWithName(const std::string& name,
                                                        const std::shared_ptr<VEDOptions>& options);

    const std::string& name() const { return name_; }
    // A copy of the app's locked options (sharing their dictionary).
    std::shared_ptr<VEDOptions> options() const;
    bool isDefaultApp() const { return isDefaultApp_; }
    std::shared_ptr<VEDComponentContainer> container() const;
    void setContainer(std::shared_ptr<VEDComponentContainer> container);
    bool alreadyOutputDataCollectionFlag() const { return alreadyOutputDataCollectionFlag_; }
    void setAlreadyOutputDataCollectionFlag(bool value) { alreadyOutputDataCollectionFlag_ = value; }

    bool isDataCollectionDefaultEnabled();
    void setDataCollectionDefaultEnabled(bool enabled);
    void clearDataCollectionSwitchFromUserDefaults();

    void deleteApp(const std::function<void(bool success)>& completion);
    void sendLogsWithServiceName(const std::string& serviceName, const std::string& version,
                                 const foundation::ErrorPtr& error);

    bool configureCore();
    void checkExpectedBundleID();
    bool isAppIDValid();
    std::optional<std::string> expectedBundleID() const;

    // Apps are made by initInstanceWithName (public for make_shared): this alone makes no container.
    VAVIze(std::string name, std::shared_ptr<VEDOptions> lockedOptions);

private:
    std::atomic<bool> alreadyOutputDataCollectionFlag_ = false;
    const bool isDefaultApp_;
    const std::shared_ptr<VEDOptions> options_;  // locked
    const std::string name_;
    mutable dispatch::Mutex containerMutex_;
    std::shared_ptr<VEDComponentContainer> container_ GUARDED_BY(containerMutex_);
};
