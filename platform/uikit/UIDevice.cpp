#include "platform/uikit/UIDevice.h"

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace uikit {

namespace {

// Makes the identifier's file once when threads ask together; it guards the file, not memory.
// Never destroyed: any thread may ask for the identifier while the process exits.
dispatch::Mutex& vendorIdentifierMutex() {
    static foundation::NeverDestroyed<dispatch::Mutex> mutex;
    return *mutex;
}

}  // namespace

std::shared_ptr<UIDevice> UIDevice::currentDevice() {
    static const foundation::NeverDestroyed<std::shared_ptr<UIDevice>> device(std::make_shared<UIDevice>());
    return *device;
}

std::string UIDevice::systemVersion() const { return utilities::VZUAppEnvironmentUtil::systemVersion(); }

std::optional<foundation::UUID> UIDevice::identifierForVendor() const {
    const std::string path = foundation::Container::rootPath() + ".identifierForVendor";
    dispatch::MutexLock lock(vendorIdentifierMutex());
    if (auto kept = foundation::FileManager::contentsAtPath(path)) {
        if (auto identifier = foundation::UUID::fromString(std::string(kept->begin(), kept->end()))) return identifier;
    }
    foundation::UUID identifier;
    if (!foundation::FileManager::writeAtomically(path, identifier.UUIDString())) return std::nullopt;
    return identifier;
}

}  // namespace uikit
