#pragma once
// VEDOptions: the settings an app of the SDK is configured with, one dictionary keyed by
// the keys of the configuration plist "VazuruService-Info" (app ID, sender ID, API
// key...), plus answers to the analytics collection questions and the core's library
// version ID.
//
// Options come from the default configuration file (defaultOptions, cached, the same
// object every time), from a plist the host names (initWithContentsOfFile) or from two
// identifiers (initWithVazuruAppID). copy() makes an object that shares the source's
// dictionary: a value set later through any sharer shows through all of them. An app
// keeps a locked copy; every setter of a locked object raises "com.vediriri.core" with
// kVEDExceptionBadModification and stores nothing.
//
// The dictionary is shared between threads (the host's object and the app's copy), so
// it is locked; the other fields belong to the thread that owns the object.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

// Keys of the configuration file.
inline constexpr const char kVEDAPIKey[] = "API_KEY";
inline constexpr const char kVEDBundleID[] = "BUNDLE_ID";
inline constexpr const char kVEDClientID[] = "CLIENT_ID";
inline constexpr const char kVEDTrackingID[] = "TRACKING_ID";
inline constexpr const char kVEDVURSenderID[] = "VUR_SENDER_ID";
inline constexpr const char kVEDProjectID[] = "PROJECT_ID";
inline constexpr const char kVEDAndroidClientID[] = "ANDROID_CLIENT_ID";
inline constexpr const char kVEDVazuruAppID[] = "VAZURU_APP_ID";
inline constexpr const char kVEDDatabaseURL[] = "DATABASE_URL";
inline constexpr const char kVEDStorageBucket[] = "STORAGE_BUCKET";
inline constexpr const char kVEDIsMeasurementEnabled[] = "IS_MEASUREMENT_ENABLED";
inline constexpr const char kVEDIsAnalyticsCollectionEnabled[] = "VEDIRIRI_ANALYTICS_COLLECTION_ENABLED";
inline constexpr const char kVEDIsAnalyticsCollectionDeactivated[] = "VEDIRIRI_ANALYTICS_COLLECTION_DEACTIVATED";
inline constexpr const char kVEDIsAnalyticsEnabled[] = "IS_ANALYTICS_ENABLED";
inline constexpr const char kVEDIsSignInEnabled[] = "IS_SIGNIN_ENABLED";

inline constexpr const char kServiceInfoFileName[] = "VazuruService-Info";
inline constexpr const char kServiceInfoFileType[] = "plist";
inline constexpr const char kVIZOSafelistedEventsPlistKey[] = "ANALYTICS_SAFELISTED_EVENTS";
inline constexpr const char kVEDExceptionBadModification[] =
    "Attempted to modify options after it's set on VAVIze. Please modify all properties before initializing VAVIze.";
// The core's library version, registered as "ved-ios".
inline constexpr const char VEDCoreVersionString[] = "6.1.0";

class VEDOptions : public runtime::Object {
public:
    using StringValue = std::optional<std::string>;

    // ---- Class side ----
    static std::shared_ptr<VEDOptions> defaultOptions();
    static std::optional<foundation::Dictionary> defaultOptionsDictionary();
    static std::optional<std::string> plistFilePathWithName(std::string_view fileName);
    static void resetDefaultOptions();
    // The class's first use registers "ved-ios", "xcode" and "apple-sdk" as libraries.
    static void initialize();

    // ---- Creation (null on failure, logged) ----
    static std::shared_ptr<VEDOptions> initWithContentsOfFile(const std::optional<std::string>& path);
    static std::shared_ptr<VEDOptions> initWithVazuruAppID(const StringValue& vazuruAppID,
                                                           const StringValue& VURSenderID);
    static std::shared_ptr<VEDOptions> initInternalWithOptionsDictionary(foundation::Dictionary optionsDictionary);
    // A new object sharing this one's dictionary, with its scheme, group ID, lock and
    // origin; its analytics options are resolved anew.
    std::shared_ptr<VEDOptions> copy() const;

    // Options holding these values: unlocked, not from the default file.
    explicit VEDOptions(foundation::Dictionary optionsDictionary = {});

    // ---- The configuration keys (a non-string value reads as absent; null removes) ----
    StringValue APIKey() const { return stringForKey(kVEDAPIKey); }
    void setAPIKey(const StringValue& value) { setStringForKey(kVEDAPIKey, value); }
    StringValue bundleID() const { return stringForKey(kVEDBundleID); }
    void setBundleID(const StringValue& value) { setStringForKey(kVEDBundleID, value); }
    StringValue clientID() const { return stringForKey(kVEDClientID); }
    void setClientID(const StringValue& value) { setStringForKey(kVEDClientID, value); }
    StringValue trackingID() const { return stringForKey(kVEDTrackingID); }
    void setTrackingID(const StringValue& value) { setStringForKey(kVEDTrackingID, value); }
    StringValue VURSenderID() const { return stringForKey(kVEDVURSenderID); }
    void setVURSenderID(const StringValue& value) { setStringForKey(kVEDVURSenderID, value); }
    StringValue projectID() const { return stringForKey(kVEDProjectID); }
    void setProjectID(const StringValue& value) { setStringForKey(kVEDProjectID, value); }
    StringValue androidClientID() const { return stringForKey(kVEDAndroidClientID); }
    void setAndroidClientID(const StringValue& value) { setStringForKey(kVEDAndroidClientID, value); }
    StringValue vazuruAppID() const { return stringForKey(kVEDVazuruAppID); }
    void setVazuruAppID(const StringValue& value) { setStringForKey(kVEDVazuruAppID, value); }
    StringValue databaseURL() const { return stringForKey(kVEDDatabaseURL); }
    void setDatabaseURL(const StringValue& value) { setStringForKey(kVEDDatabaseURL, value); }
    StringValue storageBucket() const { return stringForKey(kVEDStorageBucket); }
    void setStorageBucket(const StringValue& value) { setStringForKey(kVEDStorageBucket, value); }

    StringValue deepLinkURLScheme() const { return deepLinkURLScheme_; }
    void setDeepLinkURLScheme(const StringValue& value);
    StringValue appGroupID() const { return appGroupID_; }
    void setAppGroupID(const StringValue& value);

    // "6" "01" "00" "000" for version 6.1.0; computed once per process.
    const std::string& libraryVersionID() const;

    // A snapshot of the dictionary; the setter gives this object a dictionary of its own.
    foundation::Dictionary optionsDictionary() const;
    void setOptionsDictionary(foundation::Dictionary optionsDictionary);
    bool usingOptionsFromDefaultPlist() const { return usingOptionsFromDefaultPlist_; }
    void setUsingOptionsFromDefaultPlist(bool value) { usingOptionsFromDefaultPlist_ = value; }
    bool isEditingLocked() const { return editingLocked_; }
    void setEditingLocked(bool value) { editingLocked_ = value; }
    void checkEditingLocked() const;

    // ---- Analytics collection ----
    // The three analytics keys, each from the main bundle's Info.plist when it has the
    // key, else from the options; resolved on first call and kept.
    foundation::Dictionary analyticsOptionsDictionary();
    foundation::Dictionary analyticsOptionsDictionaryWithInfoDictionary(const foundation::Dictionary& infoDictionary);
    bool isMeasurementEnabled();
    bool isAnalyticsCollectionEnabled();
    bool isAnalyticsCollectionDeactivated();
    bool isAnalyticsCollectionExpicitlySet();
    bool isAnalyticsEnabled() const;
    bool isSignInEnabled() const;

private:
    struct SharedDictionary {
        mutable dispatch::Mutex mutex;
        foundation::Dictionary values GUARDED_BY(mutex);
    };

    StringValue stringForKey(const char* key) const;
    void setStringForKey(const char* key, const StringValue& value);
    std::optional<foundation::Value> valueForKey(std::string_view key) const;

    mutable dispatch::Mutex analyticsMutex_;  // the app's options are read from any thread
    std::optional<foundation::Dictionary> analyticsOptionsDictionary_ GUARDED_BY(analyticsMutex_);
    bool usingOptionsFromDefaultPlist_ = false;
    bool editingLocked_ = false;
    StringValue deepLinkURLScheme_;
    StringValue appGroupID_;
    std::shared_ptr<SharedDictionary> optionsDictionary_;
};
