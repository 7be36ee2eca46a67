#pragma once
// Small functions several messaging parts share. No state of their own; any thread.
//
// - Time comes from the installed clock, in whole seconds since 1970 (the fraction cut off
//   towards zero); the milliseconds are those seconds times 1000, so always a multiple of
//   1000.
// - The app version is the main bundle's "CFBundleShortVersionString" when it is a
//   non-empty string, else "" with an error line 18000 on every call.
// - The free space of the volume holding the container's Documents folder, in whole MiB
//   (debug line 18001 with the total and free MiB); 0 with an error line 18002 when the
//   volume's sizes cannot be read, the same value as less than one MiB free.
// - Messaging keeps its files under the container's Application Support folder.
// - A payload value's integer: a string's leading number (as the platform string reads
//   it), a number's value, 0 for anything else.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Value.h"

int64_t VEDMessagingCurrentTimestampInSeconds();
int64_t VEDMessagingCurrentTimestampInMilliseconds();
std::string VEDMessagingCurrentAppVersion();
std::optional<std::string> VEDMessagingAppIdentifier();
uint64_t VEDMessagingGetFreeDiskSpaceInMB();
inline int64_t VEDMessagingIntegerValue(const foundation::Value& value) {
    return value.isString() ? foundation::longLongValue(*value.string()) : value.longLongValue();
}
inline foundation::SearchPathDirectory VEDMessagingSupportedDirectory() {
    return foundation::NSApplicationSupportDirectory;
}
