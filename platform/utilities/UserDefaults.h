#pragma once
// VZUUserDefaults: the utility framework's view of the app's standard user defaults
// (the same persistent store on every call, the platform's standard domain).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace utilities {

class VZUUserDefaults {
public:
    static std::shared_ptr<VZUUserDefaults> standardUserDefaults();

    // The stored string; nothing when nothing or something else is stored.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Stores the value (a null value removes the key).
    void setObject(const foundation::Value& value, std::string_view key);
};

}  // namespace utilities
