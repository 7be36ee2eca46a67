#pragma once
// Where preferences domains live: a domain named N is the property-list file
// "<container>/Library/Preferences/N.plist" (a "/" or NUL in the name becomes "_", so a
// name cannot reach another folder). The app's own domain is named by the main bundle's
// identifier, or "Application" without one. Shared by UserDefaults and the
// application-preferences functions (CFPreferences.h), so both see one store per domain.

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace foundation {

std::string preferencesDomainPath(std::string_view domainName);
std::string applicationPreferencesDomainName();
// Whether the value may be stored in a domain: no null and no object reference, at the
// top or inside an array or dictionary.
bool isPropertyListValue(const Value& value);

}  // namespace foundation
