/*
 * Stores preferences through one of two backends, the CFPreferences functions or a UserDefaults
 * object. A process-wide choice picks the backend when an instance is made, and an instance can be
 * switched later. Reads and writes ask wrappedUserDefaults once per call, where null means
 * CFPreferences. setObject and clearAllData start a timer that later calls synchronize, which
 * flushes to disk and then tries to exclude the preferences file from backup until that has worked
 * once. Backend, timer and exclusion flag each have their own mutex.
 */
#include "measurement/foundation/DAVUserDefaults.h"

#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVLogging.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CFPreferences.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/PreferencesDomain.h"
#include "platform/foundation/Text.h"
#include "platform/utilities/Logger.h"

namespace {

constexpr const char kUseCFPreferencesLibraryKey[] = "UseCFPreferencesLibrary";
// Seconds between a change and the flush it schedules.
constexpr double kSynchronizeDelay = 1.0;

// The process-wide choices, made once (until a test resets them). Never destroyed: the
// monitor's queue may still read them while the process exits.
struct UserDefaultsChoices {
    dispatch::Mutex mutex;
    // Empty until first asked for, which keeps "not decided yet" apart from a decided false.
    std::optional<bool> userPreferenceChoice GUARDED_BY(mutex);
    std::shared_ptr<DAVUserDefaults> standardInstance GUARDED_BY(mutex);
};
UserDefaultsChoices& userDefaultsChoices() {
    static foundation::NeverDestroyed<UserDefaultsChoices> choices;
    return *choices;
}

// Judges only the outermost kind: the elements of an array or dictionary are not looked at. The
// switch has no default, so a compiler can point out a kind added later; the return after it
// covers values outside the enumeration.
bool isAcceptedValue(const foundation::Value& value) {
    using Kind = foundation::Value::Kind;
    switch (value.kind()) {
        case Kind::String:
        case Kind::Bool:
        case Kind::Integer:
        case Kind::Unsigned:
        case Kind::Real:
        case Kind::Array:
        case Kind::Dictionary:
        case Kind::Date:
        case Kind::Data: return true;
        case Kind::Null:
        case Kind::Object: return false;
    }
    return false;
}

template <class... Args>
void logWarning(int64_t code, std::string_view format, const Args&... args) {
    utilities::VZULogWarning(kDAVMonitorLoggingTag, false, DAVMessageCodeText(code), format, args...);
}

}  // namespace

// An empty name gives the shared standard defaults, while a suite gets a new object that searches
// that suite only.
std::shared_ptr<foundation::UserDefaults> DAVInitializeUserDefaults(const std::string& suiteName) {
    if (suiteName.empty()) return foundation::UserDefaults::standardUserDefaults();
    return std::make_shared<foundation::UserDefaults>(suiteName, foundation::UserDefaults::DomainSearch::SuiteOnly);
}

// The main bundle's info dictionary is read once and the answer kept. A number 0 there selects the
// UserDefaults object; a missing entry or one that is not a number selects CFPreferences.
bool DAVUserDefaults::userPreferenceEnabled() {
    dispatch::MutexLock lock(userDefaultsChoices().mutex);
    if (!userDefaultsChoices().userPreferenceChoice) {
        auto value = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey(kUseCFPreferencesLibraryKey);
        userDefaultsChoices().userPreferenceChoice = value && value->isNumber() ? value->boolValue() : true;
    }
    return *userDefaultsChoices().userPreferenceChoice;
}

std::shared_ptr<DAVUserDefaults> DAVUserDefaults::create(const std::string& suiteName) {
    return std::make_shared<DAVUserDefaults>(Passkey(), suiteName);
}

std::shared_ptr<DAVUserDefaults> DAVUserDefaults::standardUserDefaults() {
    {
        dispatch::MutexLock lock(userDefaultsChoices().mutex);
        if (userDefaultsChoices().standardInstance) return userDefaultsChoices().standardInstance;
    }
    // Created with the lock released, because the constructor calls userPreferenceEnabled, which
    // takes the same mutex.
    auto instance = create();
    // Marks the file as already excluded, so synchronize skips the backup step for the shared
    // instance.
    instance->setIsPreferenceFileExcluded(true);
    dispatch::MutexLock lock(userDefaultsChoices().mutex);
    // Two threads can both get this far; the first to store its instance wins and the other's is
    // discarded, so both return the same one.
    if (!userDefaultsChoices().standardInstance) userDefaultsChoices().standardInstance = instance;
    return userDefaultsChoices().standardInstance;
}

// Instances that callers still hold keep the backend they were made with.
void DAVUserDefaults::resetForTesting() {
    dispatch::MutexLock lock(userDefaultsChoices().mutex);
    userDefaultsChoices().userPreferenceChoice.reset();
    userDefaultsChoices().standardInstance.reset();
}

DAVUserDefaults::DAVUserDefaults(Passkey, const std::string& suiteName)
    : suiteName_(suiteName),
      appNameRef_(suiteName.empty() ? std::string(foundation::kCFPreferencesCurrentApplication) : suiteName),
      useCFPreferencesLibrary_(userPreferenceEnabled()) {
    if (!useCFPreferencesLibrary_) userDefaults_ = DAVInitializeUserDefaults(suiteName_);
}

// The timer's block holds only a weak reference, so a pending timer does not keep the object alive
// and can be cancelled here.
DAVUserDefaults::~DAVUserDefaults() {
    dispatch::MutexLock lock(timerMutex_);
    if (synchronizeTimer_) synchronizeTimer_->cancel();
}

// Keeps the flag and the object in step under one lock: the object is held only while
// CFPreferences is not in use. No values are carried from one backend to the other.
void DAVUserDefaults::setUseCFPreferencesLibrary(bool useCFPreferencesLibrary) {
    dispatch::MutexLock lock(backendMutex_);
    if (useCFPreferencesLibrary == useCFPreferencesLibrary_) return;
    if (useCFPreferencesLibrary) {
        userDefaults_.reset();
    } else if (!userDefaults_) {
        userDefaults_ = DAVInitializeUserDefaults(suiteName_);
    }
    useCFPreferencesLibrary_ = useCFPreferencesLibrary;
}

bool DAVUserDefaults::useCFPreferencesLibrary() const {
    dispatch::MutexLock lock(backendMutex_);
    return useCFPreferencesLibrary_;
}

// Hands out a shared reference, so a caller can go on using the object after the lock is released
// even if another thread switches the backend meanwhile.
std::shared_ptr<foundation::UserDefaults> DAVUserDefaults::wrappedUserDefaults() const {
    dispatch::MutexLock lock(backendMutex_);
    return useCFPreferencesLibrary_ ? nullptr : userDefaults_;
}

std::optional<foundation::Value> DAVUserDefaults::objectForKey(std::string_view key) const {
    if (key.empty()) {
        logWarning(41001, "Cannot get object for invalid user default key.");
        return std::nullopt;
    }
    if (auto wrapped = wrappedUserDefaults()) return wrapped->objectForKey(key);
    return foundation::CFPreferencesCopyAppValue(key, appNameRef_);
}

// No value means remove the key, in either backend. A refused key or value changes nothing and
// schedules no flush.
void DAVUserDefaults::setObject(const std::optional<foundation::Value>& value, std::string_view key) {
    if (key.empty()) {
        logWarning(41002, "Cannot set object for invalid user default key.");
        return;
    }
    if (value && !isAcceptedValue(*value)) {
        logWarning(41003,
                   "Cannot set invalid object to user defaults. Must be a string or number or an array. Value %@",
                   *value);
        return;
    }
    if (auto wrapped = wrappedUserDefaults()) {
        if (value) {
            wrapped->setObject(*value, key);
        } else {
            wrapped->removeObjectForKey(key);
        }
    } else {
        foundation::CFPreferencesSetAppValue(key, value, appNameRef_);
    }
    scheduleSynchronize();
}

void DAVUserDefaults::removeObjectForKey(std::string_view key) {
    if (auto wrapped = wrappedUserDefaults()) {
        wrapped->removeObjectForKey(key);
        return;
    }
    setObject(std::nullopt, key);
}

int64_t DAVUserDefaults::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    // Strings are parsed rather than read as numbers: a stored "42" answers 42. The double and
    // bool getters do the same, and a missing key gives 0 or false.
    return value->isString() ? foundation::integerValue(*value->string()) : value->longLongValue();
}

float DAVUserDefaults::floatForKey(std::string_view key) const { return float(doubleForKey(key)); }

double DAVUserDefaults::doubleForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    return value->isString() ? foundation::doubleValue(*value->string()) : value->doubleValue();
}

bool DAVUserDefaults::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    return value->isString() ? foundation::boolValue(*value->string()) : value->boolValue();
}

void DAVUserDefaults::clearAllData() {
    if (auto wrapped = wrappedUserDefaults()) {
        // The standard defaults have no suite name, so the application's own domain is removed
        // instead.
        wrapped->removePersistentDomainForName(suiteName_.empty() ? foundation::applicationPreferencesDomainName()
                                                                  : suiteName_);
    } else {
        auto keys = foundation::CFPreferencesCopyKeyList(appNameRef_, foundation::kCFPreferencesCurrentUser,
                                                         foundation::kCFPreferencesAnyHost);
        if (!keys) return;
        // With no values to set, this call only removes the listed keys. User and host must match
        // those the list was read with, or the keys would be looked for in another place.
        foundation::CFPreferencesSetMultiple(nullptr, *keys, appNameRef_, foundation::kCFPreferencesCurrentUser,
                                             foundation::kCFPreferencesAnyHost);
    }
    scheduleSynchronize();
}

// The result tells only whether the flush worked; a failed backup exclusion is logged and does not
// change it.
bool DAVUserDefaults::synchronize() {
    bool written = true;
    if (auto wrapped = wrappedUserDefaults()) {
        written = wrapped->synchronize();
    } else if (!foundation::CFPreferencesAppSynchronize(appNameRef_)) {
        written = false;
        utilities::VZULogError(kDAVMonitorLoggingTag, false, DAVMessageCodeText(41004),
                               "Cannot synchronize user defaults to disk");
    }
    const std::string path = DAVFilePathForPreferencesName(suiteName_);
    dispatch::MutexLock lock(exclusionMutex_);
    // Checked after the flush, which may be what first creates the file. When there is none yet
    // the flag stays false, so a later synchronize tries again.
    if (isPreferenceFileExcluded_ || !foundation::FileManager::fileExistsAtPath(path)) return written;
    foundation::Error error;
    if (DAVExcludeFilePathFromBackup(path, &error)) {
        isPreferenceFileExcluded_ = true;
    } else {
        logWarning(41000, "Failed to exclude preferences file from backup. Error code %@", error);
    }
    return written;
}

bool DAVUserDefaults::isPreferenceFileExcluded() const {
    dispatch::MutexLock lock(exclusionMutex_);
    return isPreferenceFileExcluded_;
}

void DAVUserDefaults::setIsPreferenceFileExcluded(bool excluded) {
    dispatch::MutexLock lock(exclusionMutex_);
    isPreferenceFileExcluded_ = excluded;
}

// The timer is made on first use and then reused, so repeated changes do not each create one. It
// cannot be made in the constructor, where weak_from_this is still empty; the object must be owned
// by a shared_ptr, as create ensures.
void DAVUserDefaults::scheduleSynchronize() {
    dispatch::MutexLock lock(timerMutex_);
    if (!synchronizeTimer_) {
        std::weak_ptr<DAVUserDefaults> weakSelf = weak_from_this();
        synchronizeTimer_ = dispatch::Timer::create(dispatch::globalQueue(), [weakSelf] {
            // If the object is already gone when the timer fires, nothing happens; otherwise the
            // locked reference keeps it alive through the flush.
            if (auto self = weakSelf.lock()) self->synchronize();
        });
    }
    synchronizeTimer_->start(kSynchronizeDelay);
}
