#include "Vediriri/Messaging/VEDMessagingVersion.h"

#include <mutex>
#include <vector>

#include "platform/foundation/Text.h"

namespace {

struct ParsedVersion {
    std::string text;
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t beta = 0;
};

// Made once and never destroyed: any thread may ask while the process exits.
ParsedVersion& parsedVersion() {
    static auto* version = new ParsedVersion;
    return *version;
}

std::vector<std::string> split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
        parts.push_back(text.substr(start, at - start));
    }
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

void VEDMessagingParseCurrentLibraryVersion() {
    static std::once_flag once;
    std::call_once(once, [] {
        ParsedVersion& version = parsedVersion();
        version.text = kVEDMessagingLibraryVersion;
        const auto parts = split(version.text, ".");
        if (parts.size() != 3) return;  // a fixed text of three parts; the numbers stay 0 otherwise
        version.major = int32_t(foundation::integerValue(parts[0]));
        version.minor = int32_t(foundation::integerValue(parts[1]));
        const auto patch = split(parts[2], "-beta");
        if (patch.size() > 2) return;
        version.patch = int32_t(foundation::integerValue(patch[0]));
        if (patch.size() == 2) version.beta = int32_t(foundation::integerValue(patch[1]));
    });
}

const std::string& VEDMessagingCurrentLibraryVersion() {
    VEDMessagingParseCurrentLibraryVersion();
    return parsedVersion().text;
}

int32_t VEDMessagingCurrentLibraryVersionMajor() {
    VEDMessagingParseCurrentLibraryVersion();
    return parsedVersion().major;
}

int32_t VEDMessagingCurrentLibraryVersionMinor() {
    VEDMessagingParseCurrentLibraryVersion();
    return parsedVersion().minor;
}

int32_t VEDMessagingCurrentLibraryVersionPatch() {
    VEDMessagingParseCurrentLibraryVersion();
    return parsedVersion().patch;
}

bool VEDMessagingCurrentLibraryVersionIsBeta() {
    VEDMessagingParseCurrentLibraryVersion();
    return parsedVersion().beta > 0;
}
