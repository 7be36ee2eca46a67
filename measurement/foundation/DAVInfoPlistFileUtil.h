#pragma once
// DAVInfoPlistFileUtil: finds and reads the SDK's configuration file
// "VazuruService-Info.plist": the main bundle's copy, else the one in the bundle of the
// class "DAVInfoPlistFileUtil" (Bundle::bundleForClass).
//
// dictionaryFromVazuruServiceInfoPlist answers nothing when there is no file or it is not
// a property-list dictionary (XML or binary; the file is outside data, read without
// trust). Nothing here logs or throws; safe from any thread.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DAVInfoPlistFileUtil {
public:
    static std::optional<foundation::Dictionary> dictionaryFromVazuruServiceInfoPlist();
    static std::optional<std::string> vazuruServiceInfoPlistPath();
};
