#pragma once
// uikit::RemoteNotifications: the platform's push service as far as registration goes.
//
// The device token of an app container is 32 random bytes made on its first
// registration and kept in the container ("Library/RemoteNotifications/DeviceToken"),
// so it stays the same across launches and changes when the container is deleted (a
// reinstall). A kept file that does not hold 32 bytes is replaced by a new token.
// A person or a test can make registration answer another token or fail instead.
// Safe from any thread.

#include <optional>
#include <variant>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace uikit {

class RemoteNotifications {
public:
    // What a registration answers now: the device token, or the error it fails with.
    static std::variant<foundation::Data, foundation::Error> registrationAnswer();

    // Registration answers this token instead of the container's (nullopt: the container's).
    static void setDeviceTokenOverride(std::optional<foundation::Data> token);
    // Registration fails with this error (nullopt: it succeeds).
    static void setRegistrationFailure(std::optional<foundation::Error> error);
    // The failure that the platform reports when told to fail without a particular error.
    static foundation::Error defaultRegistrationFailure();

    static void resetForTesting();
};

}  // namespace uikit
