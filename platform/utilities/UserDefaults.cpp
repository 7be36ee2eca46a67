#include "platform/utilities/UserDefaults.h"

#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/UserDefaults.h"

namespace utilities {

std::shared_ptr<VZUUserDefaults> VZUUserDefaults::standardUserDefaults() {
    static const foundation::NeverDestroyed<std::shared_ptr<VZUUserDefaults>> instance(
        std::make_shared<VZUUserDefaults>());
    return *instance;
}

// The platform's standard object is looked up at every use, so a test's fresh container
// (or a reset) is seen at once.
std::optional<foundation::Value> VZUUserDefaults::objectForKey(std::string_view key) const {
    return foundation::UserDefaults::standardUserDefaults()->objectForKey(key);
}

std::optional<std::string> VZUUserDefaults::stringForKey(std::string_view key) const {
    return foundation::UserDefaults::standardUserDefaults()->stringForKey(key);
}

void VZUUserDefaults::setObject(const foundation::Value& value, std::string_view key) {
    foundation::UserDefaults::standardUserDefaults()->setObject(value, key);
}

void VZUUserDefaults::setBool(bool value, std::string_view key) {
    foundation::UserDefaults::standardUserDefaults()->setBool(value, key);
}

bool VZUUserDefaults::synchronize() { return foundation::UserDefaults::standardUserDefaults()->synchronize(); }

}  // namespace utilities
