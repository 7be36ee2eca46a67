#pragma once
// VZUUserDefaults: the utility framework's view of the app's standard user defaults
// (the same persistent store on every call, the platform's standard domain). Every write
// reaches the store at once; synchronize() takes in what another process wrote.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace utilities {

class VZUUserDefaults {
public:
    static std::shared_ptr<VZUUserDefaults> standardUserDefaults();

    // The stored value; nothing when nothing is stored.
    std::optional<foundation::Value> objectForKey(std::string_view key) const;
    // The stored string; nothing when nothing or something else is stored.
    std::optional<std::string> stringForKey(std::string_view key) const;
    // Stores the value (a null value removes the key).
    void setObject(const foundation::Value& value, std::string_view key);
    // Stores the Boolean.
    void setBool(bool value, std::string_view key);
    // Writes pending changes out and reads the store again; false when it could not.
    [[nodiscard]] bool synchronize();
};

}  // namespace utilities
