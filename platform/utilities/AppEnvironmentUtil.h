#pragma once
// VZUAppEnvironmentUtil: facts about the environment the app runs in. On this platform
// the app is never an extension, never in a simulator and never from an app store (tests
// install these answers with overridesForTesting); the system version is the platform
// version that ProcessInfo reports, as the phone writes it ("15.0", "15.0.1").

#include <optional>
#include <string>

#include "platform/foundation/ScopedOverride.h"

namespace utilities {

class VZUAppEnvironmentUtil {
public:
    static bool isAppExtension();
    static bool isSimulator();
    static bool isFromAppStore();
    static std::string systemVersion();

    struct Overrides {
        std::optional<bool> isAppExtension = std::nullopt;
        std::optional<bool> isSimulator = std::nullopt;
        std::optional<bool> isFromAppStore = std::nullopt;
    };
    // Test seam (foundation/ScopedOverride.h): while overrides are installed, their set
    // fields replace the answers given (an empty field keeps the real answer); the
    // utilities' reset clears them.
    static foundation::TestSeam<Overrides>& overridesForTesting();
};

}  // namespace utilities
