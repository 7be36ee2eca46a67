/*
 * Reads and writes preferences through layers. A lookup tries the object's own domain file, then
 * the application's domain if the object has one, then the registered defaults held in memory,
 * while writes go to the own domain alone. The typed getters all start from objectForKey() and
 * differ in how they treat a value of another type. The registration mutex guards only the
 * registered defaults, and a separate mutex guards the shared standard instance.
 */
#include "platform/foundation/UserDefaults.h"

#include <strings.h>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/PreferencesDomain.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/Text.h"

namespace foundation {
namespace {

dispatch::Mutex standardMutex;
NeverDestroyed<std::shared_ptr<UserDefaults>> standardInstance GUARDED_BY(standardMutex);

// "YES" and "true" in any case, else the text's integer reading is not zero.
bool boolFromString(std::string_view text) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(text);
    // Trimming comes first, so " Yes\n" counts as true. Other text goes through its integer
    // reading, so "2" is true and "0" is false.
    if (strcasecmp(trimmed.c_str(), "yes") == 0 || strcasecmp(trimmed.c_str(), "true") == 0) return true;
    return longLongValue(trimmed) != 0;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
    dispatch::MutexLock lock(standardMutex);
    // Created on first use and again after resetForTesting(), under the lock so that concurrent
    // callers get the same object.
    if (!*standardInstance) *standardInstance = std::make_shared<UserDefaults>();
    return *standardInstance;
}

UserDefaults::UserDefaults(const std::string& suiteName, DomainSearch search) {
    const std::string appName = applicationPreferencesDomainName();
    domain_ = PreferencesFile::forPath(preferencesDomainPath(suiteName.empty() ? appName : suiteName));
    // The application's domain is a fallback only for a real suite. An empty suite name, or one
    // equal to the application's, already uses that file as its own domain, and a second lookup
    // there would find nothing new.
    if (!suiteName.empty() && suiteName != appName && search == DomainSearch::SuiteThenApplication)
        appDomain_ = PreferencesFile::forPath(preferencesDomainPath(appName));
}

std::optional<Value> UserDefaults::objectForKey(std::string_view key) const {
    if (auto value = domain_->objectForKey(key)) return value;
    if (appDomain_) {
        if (auto value = appDomain_->objectForKey(key)) return value;
    }
    // Reached only when neither file has the key, so a stored value hides a registered one.
    dispatch::MutexLock lock(registrationMutex_);
    auto it = registration_.find(key);
    if (it == registration_.end()) return std::nullopt;
    return it->second;
}

void UserDefaults::setObject(const Value& value, std::string_view key) {
    // A null value means removal and is handled before the property list check, so it does not
    // raise the exception.
    if (value.isNull()) {
        removeObjectForKey(key);
        return;
    }
    if (!isPropertyListValue(value)) {
        throw Exception(NSInvalidArgumentException,
                        format("Attempt to insert non-property list object %@ for key %@", value, key));
    }
    domain_->setObject(std::string(key), value);
}

// Only the own domain's entry goes. A later read may still answer a value from the application's
// domain or the registered defaults.
void UserDefaults::removeObjectForKey(std::string_view key) { domain_->setObject(std::string(key), std::nullopt); }

// Does not convert: a stored number answers nothing here, just as a stored string does in the
// data, array and dictionary getters.
std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->isString()) return std::nullopt;
    return *value->string();
}

std::optional<Data> UserDefaults::dataForKeyForTesting(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->isData()) return std::nullopt;
    return *value->data();
}

std::optional<Array> UserDefaults::arrayForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->isArray()) return std::nullopt;
    return *value->array();
}

std::optional<Dictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->dictionary();
}

// Unlike the getters above, this and the two number getters convert. Strings are parsed, other
// types use the value's own conversion, and a missing key gives false or zero, which looks the
// same as a stored false or zero.
bool UserDefaults::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (value->isString()) return boolFromString(*value->string());
    return value->boolValue();
}

int64_t UserDefaults::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (value->isString()) return longLongValue(*value->string());
    return value->longLongValue();
}

double UserDefaults::doubleForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return 0;
    if (value->isString()) return doubleValue(*value->string());
    return value->doubleValue();
}

void UserDefaults::registerDefaultsForTesting(const Dictionary& defaults) {
    dispatch::MutexLock lock(registrationMutex_);
    // Registering a key again replaces its earlier default, and keys not named in the new set
    // stay.
    for (const auto& [key, value] : defaults) registration_.insert_or_assign(key, value);
}

Dictionary UserDefaults::dictionaryRepresentationForTesting() const {
    Dictionary merged;
    {
        // The lock covers only this copy and is released before the domain files are read.
        dispatch::MutexLock lock(registrationMutex_);
        merged = registration_;
    }
    if (appDomain_) {
        for (auto& [key, value] : appDomain_->dictionary()) merged.insert_or_assign(key, std::move(value));
    }
    // Layers are merged from weakest to strongest, the reverse of objectForKey()'s search, so the
    // last write wins. A key registered as 1 and stored as 2 comes out as 2.
    for (auto& [key, value] : domain_->dictionary()) merged.insert_or_assign(key, std::move(value));
    return merged;
}

bool UserDefaults::synchronize() {
    bool written = domain_->synchronize();
    // The call stands left of && so that the application's domain is synchronized even when the
    // first one failed. The answer is true only if both succeeded.
    if (appDomain_) written = appDomain_->synchronize() && written;
    return written;
}

std::optional<Dictionary> UserDefaults::persistentDomainForNameForTesting(std::string_view name) const {
    auto file = PreferencesFile::forPath(preferencesDomainPath(name));
    file->synchronize();  // the domain as it is now, also when another process wrote it
    Dictionary domain = file->dictionary();
    // A domain without entries is answered as nothing, so callers can't tell an empty domain from
    // an absent one.
    if (domain.empty()) return std::nullopt;
    return domain;
}

void UserDefaults::removePersistentDomainForName(std::string_view name) {
    PreferencesFile::forPath(preferencesDomainPath(name))->removeAll();
}

void UserDefaults::resetForTesting() {
    {
        dispatch::MutexLock lock(standardMutex);
        // Drops only the shared reference: code still holding the old instance keeps it, while the
        // next standardUserDefaults() builds a new one without registered defaults.
        standardInstance->reset();
    }
    PreferencesFile::resetForTesting();
}

}  // namespace foundation
