/*
 * Parses the library's version constant once, on first use, and answers the text, number and beta
 * queries from that single result.
 */
#include "Vediriri/Messaging/VEDMessagingVersion.h"

#include "Vediriri/Core/VEDLibraryVersion.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

const VEDLibraryVersion& parsedVersion() {
    // Static storage keeps the text reference returned by VEDMessagingCurrentLibraryVersion valid
    // after the call.
    static const foundation::NeverDestroyed<VEDLibraryVersion> version(
        VEDLibraryVersion::parse(kVEDMessagingLibraryVersion));
    return *version;
}

}  // namespace

const std::string& VEDMessagingCurrentLibraryVersion() { return parsedVersion().text; }

int32_t VEDMessagingCurrentLibraryVersionMajor() { return parsedVersion().major; }

int32_t VEDMessagingCurrentLibraryVersionMinor() { return parsedVersion().minor; }

int32_t VEDMessagingCurrentLibraryVersionPatch() { return parsedVersion().patch; }

bool VEDMessagingCurrentLibraryVersionIsBeta() { return parsedVersion().isBeta(); }
