/*
 * Creates, configures, looks up and deletes the named apps of the process and keeps the registries
 * they share in one ClassState. The configure calls end in configureWithName, which builds the
 * app, publishes it if it is the default one, runs configureCore through addAppToAppDictionary and
 * then informs the libraries through sendNotificationsToSDKs. A library class must be registered
 * before an app is configured to be called for it. Where both are needed, the class lock is taken
 * before defaultAppMutex. The data-collection switch, which also gates diagnostics, is looked up
 * in user defaults first and in the plist second.
 */
#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VAVIzeState.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

#include <algorithm>

#include "Vediriri/Core/VEDBundleUtil.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDConfiguration.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Core/VEDText.h"
#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"

using vediriri_core::classState;

namespace {

constexpr const char kLocalizedRecoverySuggestionKey[] = "NSLocalizedRecoverySuggestion";

// Does not return, so code after a failed check may rely on it: configureWithName dereferences
// name right after its null test.
[[noreturn]] void raise(const std::string& reason) { throw foundation::Exception(kVediririCoreErrorDomain, reason); }

void post(const char* name, const foundation::Value& object, foundation::Dictionary userInfo) {
    foundation::NotificationCenter::defaultCenter().post(name, object, std::move(userInfo));
}

foundation::Value classObject() { return foundation::Value::object(VAVIze::runtimeClassObject()); }

// Posts with a null object, while the ready and delete notifications carry the VAVIze class as
// theirs. The configuration type is set here, so callers pass just the error or the app, and a
// type they passed would be overwritten.
void postDiagnostics(foundation::Dictionary userInfo) {
    userInfo[kVAVIzeDiagnosticsConfigurationTypeKey] = int(VEDConfigTypeCore);
    post(kVAVIzeDiagnosticsNotification, foundation::Value(), std::move(userInfo));
}

// One key per app: the app "foo" gets "/vazuru/vediriri/global_data_collection_enabled:foo".
// Reading, writing and clearing the switch all go through this function and so agree on the key.
std::string dataCollectionKey(const std::string& appName) {
    return foundation::format(kVEDGlobalAppDataCollectionEnabledDefaultsKeyFormat, appName);
}

const char* enabledWord(bool enabled) { return enabled ? "enabled" : "disabled"; }

}  // namespace

namespace vediriri_core {

ClassState& classState() {
    // Built on the first call, so a library that registers from a static initialiser of another
    // source file finds the state ready.
    static ClassState* state = new ClassState;  // never destroyed: static destructors may ask for apps
    return *state;
}

// May be called with the class lock held. The reverse order, taking the class lock while holding
// defaultAppMutex, could deadlock against configureWithName.
void setDefaultApp(std::shared_ptr<VAVIze> app) {
    auto& state = classState();
    dispatch::MutexLock lock(state.defaultAppMutex);
    state.defaultApp = std::move(app);
}

// Does not take the class lock, so a thread can read the default app while another one is still
// configuring.
std::shared_ptr<VAVIze> currentDefaultApp() {
    auto& state = classState();
    dispatch::MutexLock lock(state.defaultAppMutex);
    return state.defaultApp;
}

}  // namespace vediriri_core

using vediriri_core::currentDefaultApp;
using vediriri_core::setDefaultApp;

// ---- Configuring ----

void VAVIze::configure() {
    auto options = VEDOptions::defaultOptions();
    if (!options) {
        auto plistSwitch = readDataCollectionSwitchFromPlist();
        // An absent switch counts as enabled here, so the error is posted for an absent or true
        // value and held back for false. The per-app user defaults are not asked, as there is no
        // app yet. The exception below follows in every case.
        if (!plistSwitch || *plistSwitch) {
            postDiagnostics({{kVAVIzeDiagnosticsErrorKey, foundation::Value::object(errorForMissingOptions())}});
        }
        raise(
            foundation::format("`[VAVIze configure];` (`VediririApp.configure()` in Swift) could not find a valid "
                               "VazuruService-Info.plist in your project. Please download one from %@.",
                               kVEDConsoleURL));
    }
    configureWithOptions(options);
}

void VAVIze::configureWithOptions(const std::shared_ptr<VEDOptions>& options) {
    if (!options) raise("Options is nil. Please pass a valid options.");
    configureWithName(std::string(kVEDDefaultAppName), options);
}

void VAVIze::configureWithName(const std::optional<std::string>& name, const std::shared_ptr<VEDOptions>& options) {
    if (!name || !options) raise("Neither name nor options can be nil.");
    if (name->empty()) raise("Name cannot be empty.");

    auto& state = classState();
    // Must run under the class lock, since it reads the map of apps. The default app is looked up
    // through its own pointer, which is set before its core configuration runs, while a named app
    // counts as configured once it is in the map.
    auto raiseIfConfigured = [&]() REQUIRES(state.lock) {
        if (*name == kVEDDefaultAppName) {
            if (currentDefaultApp()) raise("Default app has already been configured.");
        } else if (state.apps && state.apps->count(*name)) {
            raise(foundation::format("App named %@ has already been configured.", *name));
        }
    };

    if (*name == kVEDDefaultAppName) {
        {
            // This early check keeps the "Configuring" line out of the log when the app exists
            // already. The lock is released again afterwards, so this check alone does not reserve
            // the name.
            dispatch::RecursiveMutexLock lock(state.lock);
            raiseIfConfigured();
        }
        VEDLogDebug(kVEDLoggerCore, "I-COR000001", "Configuring the default app.");
    } else {
        if (!applicationNameAllowedCharacters(*name)) {
            raise("App name can only contain alphanumeric, hyphen (-), and underscore (_) characters");
        }
        {
            dispatch::RecursiveMutexLock lock(state.lock);
            raiseIfConfigured();
        }
        VEDLogDebug(kVEDLoggerCore, "I-COR000002", "Configuring app named %@", *name);
    }

    dispatch::RecursiveMutexLock lock(state.lock);
    // Checked again under the lock that creates the app: another thread may have
    // configured the same name in between.
    raiseIfConfigured();
    auto app = initInstanceWithName(*name, options);
    // The analytics start inside the core configuration may ask whether a default app
    // is configured and what its data-collection switch says.
    if (app->isDefaultApp()) setDefaultApp(app);
    // Comes before the notifications, so a library hook can already find the app with appNamed. If
    // this throws, no library hears of the app.
    addAppToAppDictionary(app);
    sendNotificationsToSDKs(app);
}

void VAVIze::addAppToAppDictionary(const std::shared_ptr<VAVIze>& app) {
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    // Created before the core configuration, so after a failed first configure allApps returns an
    // empty map, not null.
    if (!state.apps) state.apps.emplace();
    // A default app that fails its core configuration is forgotten, so that the process
    // can configure again instead of believing a failed app is configured.
    auto forgetFailedDefaultApp = [&] {
        // Compares the pointers, so that a different default app set in the meantime is left in
        // place.
        if (app->isDefaultApp() && currentDefaultApp() == app) setDefaultApp(nullptr);
    };
    bool configured = false;
    try {
        // Runs before the app enters the map: during this call appNamed does not find it, though
        // the default app is already readable through defaultApp.
        configured = app->configureCore();
    } catch (...) {
        forgetFailedDefaultApp();
        throw;
    }
    if (!configured) {
        forgetFailedDefaultApp();
        raise(
            "Configuration fails. It may be caused by an invalid VAZURU_APP_ID in VazuruService-Info.plist or set "
            "in the customized options.");
    }
    (*state.apps)[app->name()] = app;
}

void VAVIze::sendNotificationsToSDKs(const std::shared_ptr<VAVIze>& app) {
    foundation::Dictionary userInfo{{kVAVIzeNameKey, app->name()}, {kVAVIzeIsDefaultAppKey, app->isDefaultApp()}};
    // The app ID key is left out when the options have none, so observers must allow for its
    // absence.
    if (auto appID = app->options_->vazuruAppID()) userInfo[kVEDVazuruAppIDKey] = *appID;
    // Observers of the notification run ahead of the library hooks below.
    post(kVAVIzeReadyToConfigureSDKNotification, classObject(), std::move(userInfo));

    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    auto classes = state.configurableClasses;  // a library may register another while it configures
    // Walks the copy, because a push_back into the live vector could move its elements and
    // invalidate the loop. A class added by a hook is therefore first called for the next app
    // configured.
    for (const auto& cls : classes)
        cls->invoke<VEDLibrary::ConfigureWithApp>(VEDLibrary::kConfigureWithAppSelector, app);
}

// ---- Registries ----

std::shared_ptr<VAVIze> VAVIze::defaultApp() {
    auto app = currentDefaultApp();
    if (!app) {
        VEDLogError(kVEDLoggerCore, "I-COR000003",
                    "The default Vediriri app has not yet been configured. Add `[VAVIze configure];` "
                    "(`VediririApp.configure()` in Swift) to your application initialization. Read more: %@.",
                    kVEDDocumentationURL);
    }
    return app;
}

// The result shares ownership, so the app object outlives a deleteApp on another thread for as
// long as the caller keeps it.
std::shared_ptr<VAVIze> VAVIze::appNamed(const std::string& name) {
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    if (state.apps) {
        if (auto it = state.apps->find(name); it != state.apps->end()) return it->second;
    }
    VEDLogError(kVEDLoggerCore, "I-COR000004", "App with name %@ does not exist.", name);
    return nullptr;
}

// Null means that no app was ever added, while an empty map can follow a deletion or a failed
// configure. The caller gets a copy of the map that later changes do not touch, but the apps in it
// are the shared objects.
std::optional<std::map<std::string, std::shared_ptr<VAVIze>>> VAVIze::allApps() {
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    if (!state.apps) VEDLogError(kVEDLoggerCore, "I-COR000005", "No app has been configured yet.");
    return state.apps;
}

bool VAVIze::isDefaultAppConfigured() { return currentDefaultApp() != nullptr; }

// Leaves the configurable classes in place, so they are called again for apps configured later.
// Library names are dropped, and the user agent is empty until something registers again.
void VAVIze::resetApps() {
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    // Cleared ahead of the map: while the map still holds the app, dropping this pointer does not
    // run its destructor under defaultAppMutex.
    setDefaultApp(nullptr);
    state.apps.reset();
    state.libraries.reset();
}

void VAVIze::registerInternalLibrary(const std::shared_ptr<runtime::Class>& library, const std::string& name,
                                     const std::string& version) {
    // Both conditions are tested before a registry is touched, so a rejected class leaves nothing
    // behind.
    if (!library->conformsTo(VEDLibrary::protocol()) ||
        !library->respondsTo(VEDLibrary::kComponentsToRegisterSelector)) {
        throw foundation::Exception(
            foundation::NSInvalidArgumentException,
            foundation::format("Class %@ attempted to register components, but it does not conform to `VEDLibrary or "
                               "provide a `componentsToRegister:` method.",
                               library->name()));
    }
    VEDComponentContainer::registerAsComponentRegistrant(library);
    // The configure hook is optional: a class without it still supplies components but is not
    // called when an app is configured. The order of the vector is the order of the calls, and a
    // class registered twice is called twice.
    if (library->respondsTo(VEDLibrary::kConfigureWithAppSelector)) {
        auto& state = classState();
        dispatch::RecursiveMutexLock lock(state.lock);
        state.configurableClasses.push_back(library);
    }
    // A name or version with invalid characters is just logged there. The class itself stays
    // registered, only its user-agent entry is missing.
    registerLibrary(name, version);
}

void VAVIze::registerLibrary(const std::string& name, const std::string& version) {
    if (!VEDIsAlphanumericOr(name, "-_.") || !VEDIsAlphanumericOr(version, "-_.")) {
        VEDLogError(kVEDLoggerCore, "I-COR000027",
                    "The library name (%@) or version number (%@) contain invalid characters. Only alphanumeric, dash, "
                    "underscore and period characters are allowed.",
                    name, version);
        return;
    }
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    // A name registered again replaces its earlier version, so each name appears once in the user
    // agent.
    if (!state.libraries) state.libraries.emplace();
    (*state.libraries)[name] = version;
}

std::string VAVIze::vediririUserAgent() {
    std::vector<std::string> entries;
    {
        // The lock covers just the collecting. Sorting and joining work on local strings.
        auto& state = classState();
        dispatch::RecursiveMutexLock lock(state.lock);
        if (state.libraries)
            for (const auto& [name, version] : *state.libraries)
                entries.push_back(foundation::format("%@/%@", name, version));
    }
    // The map yields names in byte order, with upper case ahead of lower case, so the entries are
    // sorted again. The stable sort keeps map order for entries that compare equal, which makes
    // the result repeatable.
    std::stable_sort(entries.begin(), entries.end(), [](const std::string& left, const std::string& right) {
        return VEDLocalizedCaseInsensitiveCompare(left, right) < 0;
    });
    std::string userAgent;
    // A space goes before each entry but the first: "a/1" and "b/2" become "a/1 b/2". With no
    // libraries the result is an empty string.
    for (const auto& entry : entries) userAgent += (userAgent.empty() ? "" : " ") + entry;
    return userAgent;
}

// Stricter than registerLibrary, which also accepts a period: "my.lib" can name a library but not
// an app. The empty name is turned away separately in configureWithName.
bool VAVIze::applicationNameAllowedCharacters(std::string_view name) { return VEDIsAlphanumericOr(name, "-_"); }

std::shared_ptr<runtime::Class> VAVIze::runtimeClassObject() {
    // The initialiser runs once, so the class is registered a single time and every notification
    // carries the same object.
    static const foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls([] {
        auto made = runtime::Class::make<VAVIze>("VAVIze");
        runtime::registerClass(made);
        return made;
    }());
    return *cls;
}

// ---- Errors ----

foundation::ErrorPtr VAVIze::errorForMissingOptions() {
    // Travels in the diagnostics notification that configure posts. The exception raised after it
    // has its own text.
    return foundation::makeError(
        kVediririCoreErrorDomain, -100,
        {{foundation::NSLocalizedDescriptionKey,
          "Unable to parse VazuruService-Info.plist in order to configure services."},
         {kLocalizedRecoverySuggestionKey, "Check formatting and location of VazuruService-Info.plist."}});
}

foundation::ErrorPtr VAVIze::errorForInvalidAppID() {
    // Posted by configureCore when the options came from the default plist. Callers of configure
    // see the exception from addAppToAppDictionary instead.
    return foundation::makeError(
        kVediririCoreErrorDomain, -101,
        {{foundation::NSLocalizedDescriptionKey, "Unable to validate Vazuru App ID"},
         {kLocalizedRecoverySuggestionKey,
          "Check formatting and location of VazuruService-Info.plist or VazuruAppID set in the customized options."}});
}

foundation::ErrorPtr VAVIze::errorForSubspecConfigurationFailureWithDomain(const std::string& domain, long code,
                                                                           const std::string& service,
                                                                           const std::string& reason) {
    return foundation::makeError(
        domain, code,
        {{foundation::NSLocalizedDescriptionKey, foundation::format("Configuration failed for service %@.", service)},
         {foundation::NSLocalizedFailureReasonErrorKey, reason}});
}

std::optional<std::string> VAVIze::actualBundleID() { return foundation::Bundle::mainBundle()->bundleIdentifier(); }

// ---- Data-collection switch ----

std::optional<bool> VAVIze::readDataCollectionSwitchFromUserDefaultsForApp(const VAVIze& app) {
    auto value = foundation::UserDefaults::standardUserDefaults()->objectForKey(dataCollectionKey(app.name()));
    // A stored value that is not a number is treated as no choice, which lets the plist decide.
    if (!value || !value->isNumber()) return std::nullopt;
    return value->boolValue();
}

std::optional<bool> VAVIze::readDataCollectionSwitchFromPlist() {
    auto& state = classState();
    // Held across the read as well, so two threads asking at the same time do not both go to the
    // bundle.
    dispatch::MutexLock lock(state.plistSwitchMutex);
    if (!state.plistSwitch) {
        auto value =
            foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(kVEDGlobalAppDataCollectionEnabledPlistKey);
        // A missing or non-numeric entry is remembered too, as an empty result, so the bundle is
        // not asked again until resetForTesting clears the value.
        state.plistSwitch = value && value->isNumber() ? std::optional<bool>(value->boolValue()) : std::nullopt;
    }
    return *state.plistSwitch;
}

bool VAVIze::isDataCollectionDefaultEnabled() {
    auto logOnce = [this](const char* code, const char* message, std::optional<bool> enabled) {
        // The exchange returns the previous value, so just one of several concurrent callers logs.
        // The flag belongs to the app, so each app logs its own line.
        if (alreadyOutputDataCollectionFlag_.exchange(true)) return;
        if (enabled) {
            VEDLogDebug(kVEDLoggerCore, code, message, enabledWord(*enabled));
        } else {
            VEDLogDebug(kVEDLoggerCore, code, message);
        }
    };
    // The first source with a value wins. Stored false with plist true gives false, nothing stored
    // with plist false gives false, and nothing in either gives true.
    if (auto stored = readDataCollectionSwitchFromUserDefaultsForApp(*this)) {
        logOnce("I-COR000031", "Data Collection flag is %@ in user defaults.", *stored);
        return *stored;
    }
    if (auto plist = readDataCollectionSwitchFromPlist()) {
        logOnce("I-COR000032", "Data Collection flag is %@ in plist.", *plist);
        return *plist;
    }
    logOnce("I-COR000033", "Data Collection flag is not set.", std::nullopt);
    return true;
}

void VAVIze::setDataCollectionDefaultEnabled(bool enabled) {
    VEDLogDebug(kVEDLoggerCore, "I-COR000034", "Explicitly %@ data collection flag.", enabledWord(enabled));
    // The line above already reported the state, so the next read need not log it again.
    alreadyOutputDataCollectionFlag_ = true;
    foundation::UserDefaults::standardUserDefaults()->setBool(enabled, dataCollectionKey(name_));
    // Analytics follows the default app's switch alone, and an explicit analytics setting in the
    // options takes precedence over it.
    if (isDefaultApp_ && !options_->isAnalyticsCollectionExpicitlySet()) {
        ZOROzaredideConfiguration::sharedInstance()->setAnalyticsCollectionEnabled(enabled, false);
    }
}

// Removes the stored choice, after which the app follows the plist value again, or true if there
// is none.
void VAVIze::clearDataCollectionSwitchFromUserDefaults() {
    foundation::UserDefaults::standardUserDefaults()->removeObjectForKey(dataCollectionKey(name_));
}

// ---- One app ----

VAVIze::VAVIze(std::string name, std::shared_ptr<VEDOptions> lockedOptions)
    : isDefaultApp_(name == kVEDDefaultAppName), options_(std::move(lockedOptions)), name_(std::move(name)) {}

std::shared_ptr<VAVIze> VAVIze::initInstanceWithName(const std::string& name,
                                                     const std::shared_ptr<VEDOptions>& options) {
    // The app works on its own locked copy, so the caller's options object stays editable.
    auto locked = options->copy();
    locked->setEditingLocked(true);
    auto app = std::make_shared<VAVIze>(name, std::move(locked));
    // The container is given the finished shared pointer, which does not exist yet inside the
    // constructor. That is why it is attached in a second step.
    app->setContainer(std::make_shared<VEDComponentContainer>(app));
    return app;
}

std::shared_ptr<VEDOptions> VAVIze::options() const { return options_->copy(); }

// Returns a strong reference taken under the mutex, so a concurrent setContainer cannot destroy
// the container while the caller uses it.
std::shared_ptr<VEDComponentContainer> VAVIze::container() const {
    dispatch::MutexLock lock(containerMutex_);
    return container_;
}

void VAVIze::setContainer(std::shared_ptr<VEDComponentContainer> container) {
    dispatch::MutexLock lock(containerMutex_);
    container_ = std::move(container);
}

void VAVIze::deleteApp(const std::function<void(bool success)>& completion) {
    auto& state = classState();
    dispatch::RecursiveMutexLock lock(state.lock);
    // Holds the app alive to the end of this method. The erase below may drop the last other
    // reference, and name_ is still read after it.
    auto self = std::static_pointer_cast<VAVIze>(shared_from_this());
    // Only this app's own registration: a stale app object must not delete a newer app of its name.
    bool registered = state.apps && state.apps->count(name_) && state.apps->at(name_) == self;
    if (!registered) {
        VEDLogError(kVEDLoggerCore, "I-COR000007", "App does not exist.");
        if (completion) completion(false);
        return;
    }
    VEDLogDebug(kVEDLoggerCore, "I-COR000006", "Deleting app named %@", name_);
    // Done before the erase, so a lookup by name during this call still finds the app.
    if (auto appContainer = container()) appContainer->removeAllCachedInstances();
    state.apps->erase(name_);
    // Otherwise a later app with the same name would inherit the deleted app's stored choice.
    clearDataCollectionSwitchFromUserDefaults();
    if (name_ == kVEDDefaultAppName && currentDefaultApp() == self) setDefaultApp(nullptr);
    post(kVAVIzeDeleteNotification, classObject(), {{kVAVIzeNameKey, name_}});
    // Runs on the calling thread with the class lock still held, so long work here keeps other
    // threads from configuring apps or looking them up by name. The lock is recursive, so the
    // callback may configure the same name again.
    if (completion) completion(true);
}

void VAVIze::sendLogsWithServiceName(const std::string& serviceName, const std::string& version,
                                     const foundation::ErrorPtr& error) {
    // With data collection switched off nothing is posted, not even an error.
    if (!isDataCollectionDefaultEnabled()) return;
    foundation::Dictionary userInfo{
        {kVAVIzeDiagnosticsConfigurationTypeKey, int(VEDConfigTypeSDK)},
        {kVAVIzeDiagnosticsSDKNameKey, serviceName},
        {kVAVIzeDiagnosticsSDKVersionKey, version},
        {kVAVIzeDiagnosticsVAVIzeKey, foundation::Value::object(std::static_pointer_cast<VAVIze>(shared_from_this()))}};
    if (error) userInfo[kVAVIzeDiagnosticsErrorKey] = foundation::Value::object(error);
    post(kVAVIzeDiagnosticsNotification, foundation::Value(), std::move(userInfo));
}

// ---- Core configuration ----

bool VAVIze::configureCore() {
    // A mismatch is only logged and does not stop the configuration, unlike an invalid app ID.
    checkExpectedBundleID();
    if (!isAppIDValid()) {
        // The error is posted just for options read from the default plist. For custom options the
        // log line and the exception raised by addAppToAppDictionary, which sees this false, are
        // the only signs.
        if (options_->usingOptionsFromDefaultPlist() && isDataCollectionDefaultEnabled()) {
            postDiagnostics({{kVAVIzeDiagnosticsErrorKey, foundation::Value::object(errorForInvalidAppID())}});
        }
        return false;
    }
    // Reached after the app ID was accepted, so this notification stands for a successful
    // configuration and carries the app, not an error.
    if (isDataCollectionDefaultEnabled()) {
        postDiagnostics({{kVAVIzeDiagnosticsVAVIzeKey,
                          foundation::Value::object(std::static_pointer_cast<VAVIze>(shared_from_this()))}});
    }
    if (name_ == kVEDDefaultAppName) {
        // Analytics is found by class name at run time, so the core does not depend on it being
        // linked in. If the class or its start method is absent, the step is skipped and the
        // configuration still succeeds.
        auto analytics = runtime::classNamed(kZOROzaredideClassName);
        if (analytics && analytics->respondsTo(kZOROzaredideStartSelector)) {
            analytics->invoke<ZOROzaredideStartSignature>(
                kZOROzaredideStartSelector, VEDConfiguration::sharedInstance()->analyticsConfiguration(), options_);
        }
    }
    return true;
}

void VAVIze::checkExpectedBundleID() {
    auto expected = expectedBundleID();
    // Options without a bundle ID name nothing to compare with, so the check is skipped for them.
    if (expected && !VEDBundleUtil::hasBundleIdentifierPrefix(*expected, VEDBundleUtil::relevantBundles())) {
        VEDLogError(kVEDLoggerCore, "I-COR000008",
                    "The project's Bundle ID is inconsistent with either the Bundle ID in '%@.%@', or the Bundle ID in "
                    "the options if you are using a customized options. To ensure that everything can be configured "
                    "correctly, you may need to make the Bundle IDs consistent. To continue with this plist file, you "
                    "may change your app's bundle identifier to '%@'. Or you can download a new configuration file "
                    "that matches your bundle identifier from %@ and replace the current one.",
                    kServiceInfoFileName, kServiceInfoFileType, *expected, kVEDConsoleURL);
    }
}

// The identifier the line suggests is the one the options were made for; options that name none (a plist without
// BUNDLE_ID) were made for the app's own.
bool VAVIze::isAppIDValid() {
    if (validateAppID(options_->vazuruAppID())) return true;
    // Only logs. The false returned below is what makes configureCore fail.
    VEDLogError(kVEDLoggerCore, "I-COR000009",
                "The VAZURU_APP_ID either in the plist file '%@.%@' or the one set in the customized options is "
                "invalid. If you are using the plist file, use the iOS version of bundle identifier to download the "
                "file, and do not manually edit the VAZURU_APP_ID. You may change your app's bundle identifier to "
                "'%@'. Or you can download a new configuration file that matches your bundle identifier from %@ and "
                "replace the current one.",
                kServiceInfoFileName, kServiceInfoFileType,
                options_->bundleID().value_or(actualBundleID().value_or("")), kVEDConsoleURL);
    return false;
}

std::optional<std::string> VAVIze::expectedBundleID() const { return options_->bundleID(); }
