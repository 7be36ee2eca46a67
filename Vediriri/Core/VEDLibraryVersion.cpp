/*
 * Splits version text at its dots, then splits the last part at "-beta" to separate the patch
 * number from the beta number.
 */
#include "Vediriri/Core/VEDLibraryVersion.h"

#include "platform/foundation/Text.h"

VEDLibraryVersion VEDLibraryVersion::parse(std::string_view text) {
    VEDLibraryVersion version;
    version.text = std::string(text);
    const auto parts = foundation::componentsSeparatedByString(text, ".");
    // The text is already stored at this point, so "4.2" comes back with its text and four zeros.
    if (parts.size() != 3) return version;
    version.major = int32_t(foundation::integerValue(parts[0]));
    version.minor = int32_t(foundation::integerValue(parts[1]));
    const auto patch = foundation::componentsSeparatedByString(parts[2], "-beta");
    version.patch = int32_t(foundation::integerValue(patch[0]));
    if (patch.size() == 2) version.beta = int32_t(foundation::integerValue(patch[1]));
    return version;
}
