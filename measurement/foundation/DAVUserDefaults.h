#pragma once
// DAVUserDefaults: the measurement libraries' store of small settings, one preferences
// suite per object (none: the app's own domain).
//
// - Back end, chosen once per process (userPreferenceEnabled): the Info.plist key
//   "UseCFPreferencesLibrary" when it is a number or boolean, its truth; else the
//   application-preferences functions (CFPreferences.h). The other back end is a
//   foundation::UserDefaults object. Both address the same domain files, so each reads
//   what the other wrote; in both, a suite reads only its own domain (no fall-back to the
//   app's domain).
// - Accepted values: strings, numbers and booleans, arrays, dictionaries, dates and data
//   (only the top-level kind is checked). nullopt removes the key. A null Value or an
//   object reference logs 41003 and stores nothing; an empty key logs 41001 (read) or
//   41002 (write) and reads nothing / stores nothing. None of these schedules a synchronise.
//   These codes are written straight to the utility logger (tag "<ZodAzevazirodo>",
//   not forced), as 41004 (synchronise failed) and 41000 (backup exclusion failed) are.
// - Every store or removal schedules a synchronise 1.0 s later on the installed clock; a
//   later schedule replaces the pending one, so a burst ends in one synchronise 1.0 s after
//   its last write, whatever thread or queue wrote. Destroying the object cancels it.
// - synchronize() flushes, then, once the suite's preferences file exists, excludes it
//   from backup (under the object's lock, once; after a failure the next synchronise
//   tries again). The shared instance never excludes anything. It answers whether every
//   change reached the file (a full disk keeps them pending for the next synchronise).
// - removeObjectForKey with the user-defaults back end goes straight to the wrapped
//   object: no key check, no scheduled synchronise.
// Safe from any thread. Create objects with create() (the delayed synchronise needs a
// shared owner).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Value.h"

class DAVUserDefaults : public std::enable_shared_from_this<DAVUserDefaults> {
public:
    // An empty suite name gives the app's own preferences (init).
    static std::shared_ptr<DAVUserDefaults> create(const std::string& suiteName = {});
    static std::shared_ptr<DAVUserDefaults> standardUserDefaults();
    static bool userPreferenceEnabled();

    struct Passkey {
        explicit Passkey() = default;
    };
    DAVUserDefaults(Passkey, const std::string& suiteName);
    ~DAVUserDefaults();

    void setUseCFPreferencesLibrary(bool useCFPreferencesLibrary);
    bool useCFPreferencesLibrary() const;

    std::optional<foundation::Value> objectForKey(std::string_view key) const;
    void setObject(const std::optional<foundation::Value>& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Readings of objectForKey: a number's, or a string's numeric reading; 0 / false otherwise.
    int64_t integerForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    // objectForKey, whatever kind is stored.
    std::optional<foundation::Value> stringForKey(std::string_view key) const { return objectForKey(key); }
    std::optional<foundation::Value> arrayForKey(std::string_view key) const { return objectForKey(key); }
    std::optional<foundation::Value> dictionaryForKey(std::string_view key) const { return objectForKey(key); }

    void setInteger(int64_t value, std::string_view key) { setObject(foundation::Value(value), key); }
    void setFloat(float value, std::string_view key) { setObject(foundation::Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(foundation::Value(value), key); }
    void setBool(bool value, std::string_view key) { setObject(foundation::Value(value), key); }

    // Removes every key of the suite, then schedules a synchronise (with the preferences
    // functions, a suite without keys is left alone and nothing is scheduled).
    void clearAllData();
    bool synchronize();
    void scheduleSynchronize();

    bool isPreferenceFileExcluded() const;
    void setIsPreferenceFileExcluded(bool excluded);

    // Forgets the back-end choice and the shared instance (test-only).
    static void resetForTesting();

private:
    std::shared_ptr<foundation::UserDefaults> wrappedUserDefaults() const;  // null with the preferences functions

    const std::string suiteName_;
    const std::string appNameRef_;
    mutable dispatch::Mutex backendMutex_;
    bool useCFPreferencesLibrary_ GUARDED_BY(backendMutex_);
    std::shared_ptr<foundation::UserDefaults> userDefaults_ GUARDED_BY(backendMutex_);
    mutable dispatch::Mutex exclusionMutex_;  // held while the preferences file is excluded from backup
    bool isPreferenceFileExcluded_ GUARDED_BY(exclusionMutex_) = false;
    dispatch::Mutex timerMutex_;
    std::shared_ptr<dispatch::Timer> synchronizeTimer_ GUARDED_BY(timerMutex_);
};

// A user-defaults object for the suite that reads only the suite's domain; the standard
// user defaults for an empty name.
std::shared_ptr<foundation::UserDefaults> DAVInitializeUserDefaults(const std::string& suiteName);
