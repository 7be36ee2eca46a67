#pragma once
// foundation::UserDefaults: the app's persistent key-value settings.
//
// Domains searched by a lookup, first match wins:
//   1. the object's persistent domain: the suite's for UserDefaults(suiteName), else the
//      app's own;
//   2. for a suite, the app's own persistent domain after it (as on the platform), unless
//      the object was made to search its suite alone (DomainSearch::SuiteOnly);
//   3. the registration domain (registerDefaultsForTesting), which is never stored.
// A persistent domain named N is the property-list file
// "<container>/Library/Preferences/N.plist"; the app's own is named by the main
// bundle's identifier, or "Application" without one. All objects of the process that
// use one domain share it (PreferencesFile.h): a change is seen by all of them at
// once, and reaches the file at once, written atomically; synchronize() takes in what
// another process wrote. A corrupt file gives an empty domain (see PreferencesFile.h).
//
// Values must be property-list values: setting a null value removes the key; a value
// holding an object reference or a null inside an array or dictionary is a programming
// error (throws foundation::Exception NSInvalidArgumentException, as the platform does).
//
// Typed getters answer nothing for a value of another kind. Number readings answer
// 0 / false when absent; a number gives its reading, a string its numeric reading as
// the platform's strings do ("42" → 42; for booleans "YES"/"true" in any case or a
// non-zero number), anything else 0 / false.
// Safe for concurrent use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

namespace foundation {

class PreferencesFile;

class UserDefaults {
public:
    static std::shared_ptr<UserDefaults> standardUserDefaults();
    enum class DomainSearch { SuiteThenApplication, SuiteOnly };
    // An empty suite name gives the app's own domain.
    explicit UserDefaults(const std::string& suiteName = {}, DomainSearch search = DomainSearch::SuiteThenApplication);

    std::optional<Value> objectForKey(std::string_view key) const;
    void setObject(const Value& value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Data> dataForKeyForTesting(std::string_view key) const;
    std::optional<Array> arrayForKey(std::string_view key) const;
    std::optional<Dictionary> dictionaryForKey(std::string_view key) const;
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    float floatForKey(std::string_view key) const { return float(doubleForKey(key)); }

    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    void setFloat(float value, std::string_view key) { setObject(Value(value), key); }

    // Adds to the registration domain (later registrations win key by key).
    void registerDefaultsForTesting(const Dictionary& defaults);
    // Every key visible through this object with the value a lookup gives.
    Dictionary dictionaryRepresentationForTesting() const;
    // Writes pending changes and reads what other processes wrote; false when a
    // change could not be written.
    bool synchronize();

    // The persistent domain named `name` (a suite name or a bundle identifier);
    // nullopt when it holds nothing.
    std::optional<Dictionary> persistentDomainForNameForTesting(std::string_view name) const;
    void removePersistentDomainForName(std::string_view name);

    // Forgets the standard object and every cached domain (the files stay), so the next
    // use reads the current container and main bundle afresh.
    static void resetForTesting();

private:
    std::shared_ptr<PreferencesFile> domain_;
    std::shared_ptr<PreferencesFile> appDomain_;  // for a suite: the app's own domain, searched after it
    mutable dispatch::Mutex registrationMutex_;
    Dictionary registration_ GUARDED_BY(registrationMutex_);
};

}  // namespace foundation
