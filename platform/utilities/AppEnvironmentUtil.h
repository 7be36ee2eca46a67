#pragma once
// VZUAppEnvironmentUtil: facts about the environment the app runs in. On this platform
// the app is never an extension, never in a simulator and never from an app store;
// the system version is the operating system's release ("12" on Debian 12). Tests set
// any answer with setOverridesForTesting.

#include <optional>
#include <string>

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
        std::optional<std::string> systemVersion = std::nullopt;
    };
    // Replaces the answers given (an empty field keeps the real answer) until the next
    // call or resetForTesting().
    static void setOverridesForTesting(Overrides overrides);
};

}  // namespace utilities
