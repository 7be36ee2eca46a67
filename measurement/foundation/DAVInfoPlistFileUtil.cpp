/*
 * Looks for the configuration file in two bundles in turn and parses the first one found. The
 * search and the reading are separate steps, so a main-bundle file that cannot be read is not
 * replaced by the other bundle's copy.
 */
#include "measurement/foundation/DAVInfoPlistFileUtil.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"

namespace {

constexpr const char kVazuruServiceInfoPlistName[] = "VazuruService-Info";
constexpr const char kVazuruServiceInfoPlistType[] = "plist";

}  // namespace

std::optional<std::string> DAVInfoPlistFileUtil::vazuruServiceInfoPlistPath() {
    // The order matters: the app's own copy wins.
    for (const auto& bundle :
         {foundation::Bundle::mainBundle(), foundation::Bundle::bundleForClass("DAVInfoPlistFileUtil")}) {
        if (auto path = bundle->pathForResource(kVazuruServiceInfoPlistName, kVazuruServiceInfoPlistType)) return path;
    }
    return std::nullopt;
}

std::optional<foundation::Dictionary> DAVInfoPlistFileUtil::dictionaryFromVazuruServiceInfoPlist() {
    auto path = vazuruServiceInfoPlistPath();
    if (!path) return std::nullopt;
    return foundation::FileManager::readDictionary(*path);
}
