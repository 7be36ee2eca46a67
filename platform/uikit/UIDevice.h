#pragma once
// uikit::UIDevice: the device the app runs on.
//
// - systemVersion(): the platform version as VZUAppEnvironmentUtil writes it ("15.0").
// - identifierForVendor(): the device's identifier for this app's vendor, kept in a file
//   beside the keychain ("<container root>.identifierForVendor"), not in the container,
//   so that it survives a reinstall as the device's does. It is made on the first read; a
//   kept file that holds no UUID text is replaced. Nothing when no identifier can be kept
//   (the file can be neither read nor written), as the platform answers nil until it can.
// Safe from any thread (the file is read and made under one lock).

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/UUID.h"

namespace uikit {

class UIDevice {
public:
    static std::shared_ptr<UIDevice> currentDevice();

    std::string systemVersion() const;
    std::optional<foundation::UUID> identifierForVendor() const;
};

}  // namespace uikit
