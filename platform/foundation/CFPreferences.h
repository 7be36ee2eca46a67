#pragma once
// The application-preferences functions: the same preferences domains as UserDefaults
// (PreferencesDomain.h), addressed by an application name. A name is a domain (a suite
// name); kCFPreferencesCurrentApplication is the app's own domain, named by the main
// bundle's identifier. A domain reads only itself: there is no search through the app's
// domain or the registration domain as with UserDefaults suites.
//
// Every change reaches the domain's file at once, as with UserDefaults (PreferencesFile.h),
// and is seen at once by every user-defaults object of that domain; the synchronise
// takes in other processes' changes and answers false while a change could not be written.
// Only the current user on any host has a store here: other user or host names read
// nothing and change nothing. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace foundation {

inline constexpr std::string_view kCFPreferencesCurrentApplication = "kCFPreferencesCurrentApplication";
inline constexpr std::string_view kCFPreferencesCurrentUser = "kCFPreferencesCurrentUser";
inline constexpr std::string_view kCFPreferencesAnyHost = "kCFPreferencesAnyHost";

std::optional<Value> CFPreferencesCopyAppValue(std::string_view key, std::string_view applicationID);
// nullopt removes the key. A value that is not a property list (a null, an object
// reference, also inside an array or dictionary) is a programming error: it throws
// foundation::Exception NSInvalidArgumentException and changes nothing.
void CFPreferencesSetAppValue(std::string_view key, const std::optional<Value>& value, std::string_view applicationID);
[[nodiscard]] bool CFPreferencesAppSynchronize(std::string_view applicationID);
// The domain's keys in order; nullopt when it holds none.
std::optional<std::vector<std::string>> CFPreferencesCopyKeyList(std::string_view applicationID,
                                                                 std::string_view userName, std::string_view hostName);
// Sets the pairs of `keysToSet` (may be null), then removes `keysToRemove`; values are
// checked as CFPreferencesSetAppValue checks them, all before anything changes.
void CFPreferencesSetMultiple(const Dictionary* keysToSet, const std::vector<std::string>& keysToRemove,
                              std::string_view applicationID, std::string_view userName, std::string_view hostName);

}  // namespace foundation
