/*
 * Reads the clock, the main bundle and the disk afresh on every call, and turns an unusable
 * version or disk answer into a logged error with an empty or zero result.
 */
#include "Vediriri/Messaging/VEDMessagingUtilities.h"

#include <cmath>

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/time/Date.h"

int64_t VEDMessagingCurrentTimestampInSeconds() {
    // Truncation goes towards zero: 1.9 gives 1 and -1.9 gives -1.
    return int64_t(std::trunc(foundation::Date::now().timeIntervalSince1970()));
}

// 12.75 seconds gives 12000, so times within one second compare equal.
int64_t VEDMessagingCurrentTimestampInMilliseconds() { return VEDMessagingCurrentTimestampInSeconds() * 1000; }

std::string VEDMessagingCurrentAppVersion() {
    auto version = foundation::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    // The type is tested before the string is dereferenced, since a plist value may be of another
    // type.
    if (version && version->isString() && !version->string()->empty()) return *version->string();
    VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeUtilities000,
                                             "Could not find current app version");
    return "";
}

std::optional<std::string> VEDMessagingAppIdentifier() { return foundation::Bundle::mainBundle()->bundleIdentifier(); }

uint64_t VEDMessagingGetFreeDiskSpaceInMB() {
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(foundation::NSDocumentDirectory);
    foundation::Error error;
    std::optional<foundation::Dictionary> attributes;
    if (!paths.empty()) attributes = foundation::FileManager::attributesOfFileSystemForPath(paths.back(), &error);
    // Also reached when no Documents path was found. Both sizes are required, though the total
    // serves only the debug line.
    if (!attributes || !attributes->contains(foundation::NSFileSystemSize) ||
        !attributes->contains(foundation::NSFileSystemFreeSize)) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeUtilities002,
                                                 "Error in retreiving device's free memory %@", error);
        return 0;
    }
    const uint64_t totalBytes = attributes->at(foundation::NSFileSystemSize).unsignedLongLongValue();
    const uint64_t freeBytes = attributes->at(foundation::NSFileSystemFreeSize).unsignedLongLongValue();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeUtilities001,
                                             "Device has capacity %llu MB with %llu MB free.", totalBytes >> 20,
                                             freeBytes >> 20);
    // Rounds down to whole MiB: 5,000,000 bytes gives 4.
    return freeBytes / 1048576;
}
