/*
 * Offers preferences access by application name on top of the shared preferences files. Each call
 * turns the name into a domain, the domain into a path and the path into a PreferencesFile, which
 * does the reading, writing and synchronising. Values are checked here before they are handed
 * over, and calls that take a user and host reach a file only for the current user on any host.
 */
#include "platform/foundation/CFPreferences.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/PreferencesDomain.h"
#include "platform/foundation/PreferencesFile.h"

namespace foundation {
namespace {

// The current-application constant is compared by content, so any equal string selects the app's
// own domain; other names are used as they are.
std::shared_ptr<PreferencesFile> domainFor(std::string_view applicationID) {
    std::string name = applicationID == kCFPreferencesCurrentApplication ? applicationPreferencesDomainName()
                                                                         : std::string(applicationID);
    return PreferencesFile::forPath(preferencesDomainPath(name));
}

bool isOwnStore(std::string_view userName, std::string_view hostName) {
    return userName == kCFPreferencesCurrentUser && hostName == kCFPreferencesAnyHost;
}

void checkPropertyList(std::string_view key, const Value& value) {
    if (!isPropertyListValue(value)) {
        throw Exception(NSInvalidArgumentException,
                        format("Attempt to insert non-property list object %@ for key %@", value, key));
    }
}

}  // namespace

std::optional<Value> CFPreferencesCopyAppValue(std::string_view key, std::string_view applicationID) {
    return domainFor(applicationID)->objectForKey(key);
}

void CFPreferencesSetAppValue(std::string_view key, const std::optional<Value>& value, std::string_view applicationID) {
    // An empty optional is a removal and has no value to check.
    if (value) checkPropertyList(key, *value);
    domainFor(applicationID)->setObject(std::string(key), value);
}

bool CFPreferencesAppSynchronize(std::string_view applicationID) { return domainFor(applicationID)->synchronize(); }

std::optional<std::vector<std::string>> CFPreferencesCopyKeyList(std::string_view applicationID,
                                                                 std::string_view userName, std::string_view hostName) {
    // Another user or host gives the same nullopt as a domain without keys, so callers cannot tell
    // the two apart.
    if (!isOwnStore(userName, hostName)) return std::nullopt;
    std::vector<std::string> keys;
    for (const auto& [key, value] : domainFor(applicationID)->dictionary()) keys.push_back(key);
    if (keys.empty()) return std::nullopt;
    return keys;
}

void CFPreferencesSetMultiple(const Dictionary* keysToSet, const std::vector<std::string>& keysToRemove,
                              std::string_view applicationID, std::string_view userName, std::string_view hostName) {
    // A separate pass before any write: with a valid "a" and a null "b", the throw for "b" comes
    // before "a" is stored. It also precedes the user and host test, so a bad value throws even
    // where nothing would be written.
    if (keysToSet) {
        for (const auto& [key, value] : *keysToSet) checkPropertyList(key, value);
    }
    if (!isOwnStore(userName, hostName)) return;
    auto domain = domainFor(applicationID);
    if (keysToSet) {
        for (const auto& [key, value] : *keysToSet) domain->setObject(key, value);
    }
    // Removal runs last, so a key that is both set and removed ends up absent.
    for (const auto& key : keysToRemove) domain->setObject(key, std::nullopt);
}

}  // namespace foundation
