// The contents of a configuration report (ICoreConfiguration): the app, the device, the
// SDK libraries present and the app's Info.plist values.

#include <map>
#include <vector>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDOptions.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "diagnostics/VEDDiagnostics.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadedImages.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

// ICoreConfiguration field indexes.
enum ReportField : int32_t {
    // The indexes missing from this list that a report also uses (1, 4, 10 and 11) are set in
    // VEDDiagnostics.cpp.
    kReportSchema = 0,
    kReportLibraryVersionID = 3,
    kReportSDKServiceInstalled = 9,
    kReportDeviceModel = 13,
    kReportOSVersion = 14,
    kReportAppID = 15,
    kReportBundleID = 17,
    kReportMinimumOSVersion = 20,
    kReportInstallIdentifier = 21,
    kReportUsingDefaultPlist = 22,
    kReportAppCount = 23,
    kReportFromAppStore = 24,
    kReportLinkedFrameworks = 25,
    kReportBuildVersions = 26,
    kReportField27 = 27,
    kReportField28 = 28,
    kReportUserAgent = 29,
    kReportAppDelegateProxyEnabled = 31,
};

// Leaves the field unset for missing or empty text, so callers can pass optional values without
// checking them.
void setNonEmptyString(const NANOMessage& report, int32_t index, const std::optional<std::string>& text) {
    if (text && !text->empty()) NANOSetString(report, index, foundation::Value(*text));
}

// serviceName must also be a key of the table in mapFromServiceStringToTypeEnum; a name missing
// there would be reported as 0.
struct LibraryDetection {
    std::vector<const char*> classNames;  // all must exist
    const char* serviceName;
};

// The order here is the order of the numbers in the report. VZLContext is shared by SignIn and
// Analytics, so it proves neither by itself and is paired with a class of each library.
const std::vector<LibraryDetection>& libraryDetections() {
    static const foundation::NeverDestroyed<std::vector<LibraryDetection>> detections(std::vector<LibraryDetection>{
        {{"DRDBannerView"}, "DiRud"},
        {{"VEDMessaging"}, "Messaging"},
        {{"VEDRemoteConfig"}, "RemoteConfig"},
        {{"ZOROzaredide"}, "Measurement"},
        {{"VEDVisionOnDeviceAutoMLImageLabelerOptions"}, "MLVisionOnDeviceAutoML"},
        {{"VEDVisionFaceDetector", "VMVFaceDetector"}, "MLVisionOnDeviceFace"},
        {{"VEDVisionBarcodeDetector", "VMVBarcodeDetector"}, "MLVisionOnDeviceBarcode"},
        {{"VEDVisionTextDetector", "VMVTextDetector"}, "MLVisionOnDeviceText"},
        {{"VEDVisionLabelDetector", "VMVLabelDetector"}, "MLVisionOnDeviceLabel"},
        {{"VEDVisionObjectDetector"}, "MLVisionOnDeviceObjectDetection"},
        {{"VEDCustomModelInterpreter"}, "MLModelInterpreter"},
        {{"VEDDatabase"}, "Database"},
        {{"VEDDynamicLinks"}, "DynamicLinks"},
        {{"VEDAuth"}, "Auth"},
        {{"VUIAuth"}, "AuthUI"},
        {{"VEDDocstore"}, "Docstore"},
        {{"VEDFunctions"}, "Functions"},
        {{"VEDPerformance"}, "Performance"},
        {{"VEDStorage"}, "Storage"},
        {{"VZDSignIn", "VZLContext"}, "SignIn"},
        {{"VZAI", "VZLContext"}, "Analytics"},
        {{"VEDInAppMessaging"}, "InAppMessaging"},
    });
    return *detections;
}

}  // namespace

// Serves both the SDK name of a notification and the detected libraries. The match is exact and
// case-sensitive: "Auth" gives 14, "auth" gives 0. No entry uses 0, so it stays free to mean
// unknown.
int32_t VEDDiagnostics::mapFromServiceStringToTypeEnum(const std::string& serviceName) {
    static const foundation::NeverDestroyed<std::map<std::string, int32_t, std::less<>>> numbers(
        std::map<std::string, int32_t, std::less<>>{
            {"DiRud", 2},
            {"SignIn", 5},
            {"Analytics", 9},
            {"Auth", 14},
            {"Database", 15},
            {"Storage", 16},
            {"Messaging", 17},
            {"Measurement", 18},
            {"RemoteConfig", 19},
            {"DynamicLinks", 20},
            {"AuthUI", 22},
            {"Docstore", 23},
            {"Performance", 24},
            {"MLVisionOnDeviceFace", 26},
            {"MLVisionOnDeviceBarcode", 27},
            {"MLVisionOnDeviceText", 28},
            {"MLVisionOnDeviceLabel", 29},
            {"MLModelInterpreter", 30},
            {"InAppMessaging", 31},
            {"Functions", 32},
            {"MLVisionOnDeviceAutoML", 34},
            {"MLVisionOnDeviceObjectDetection", 35},
        });
    auto found = numbers->find(serviceName);
    return found == numbers->end() ? 0 : found->second;
}

// When the hardware name cannot be read, the empty string is kept for the whole process, and
// setNonEmptyString then leaves the field out.
const std::string& VEDDiagnostics::deviceModel() {
    static const foundation::NeverDestroyed<std::string> model(
        foundation::ProcessInfo::processInfo()->machineHardwareName().value_or(""));
    return *model;
}

// Fills the fields that configuration reports and heartbeats share. The caller must not hold the
// class lock, because installString takes it and the app registry is read here too.
void VEDDiagnostics::populateLogProtoWithCommonInfo(const std::shared_ptr<VEDPBICoreConfiguration>& report,
                                                    const std::shared_ptr<VAVIze>& app) {
    NANOSetInt32(report, kReportSchema, 2);
    auto apps = VAVIze::allApps();
    NANOSetInt32(report, kReportAppCount, apps ? int32_t(apps->size()) : 0);
    // Without an app, or for an app without options, these four fields stay unset while everything
    // below is still filled in.
    if (auto options = app ? app->options() : nullptr) {
        setNonEmptyString(report, kReportAppID, options->vazuruAppID());
        setNonEmptyString(report, kReportBundleID, options->bundleID());
        NANOSetBool(report, kReportUsingDefaultPlist, options->usingOptionsFromDefaultPlist());
        // Unlike the two identifiers above, the version is set even when it is empty.
        NANOSetString(report, kReportLibraryVersionID, foundation::Value(options->libraryVersionID()));
    }
    setNonEmptyString(report, kReportInstallIdentifier, installString());
    setNonEmptyString(report, kReportDeviceModel, deviceModel());
    setNonEmptyString(report, kReportOSVersion, utilities::VZUAppEnvironmentUtil::systemVersion());
    NANOSetBool(report, kReportField27, false);
    NANOSetInt32(report, kReportField28, 1);
    NANOSetBool(report, kReportFromAppStore, utilities::VZUAppEnvironmentUtil::isFromAppStore());
    // The user agent is read from the class and not from this app, yet it is reported only when an
    // app was given.
    if (app) setNonEmptyString(report, kReportUserAgent, VAVIze::vediririUserAgent());
}

// Detects libraries by looking up their classes by name at run time, so nothing here has to link
// against them. With only VEDAuth and VEDStorage loaded, the array is 14, 16.
void VEDDiagnostics::populateLogProtoWithInstalledServices(const std::shared_ptr<VEDPBICoreConfiguration>& report) {
    foundation::Array services;
    for (const LibraryDetection& detection : libraryDetections()) {
        bool present = true;
        // Once one class is missing, present stays false and the remaining names are not looked
        // up.
        for (const char* className : detection.classNames) present = present && runtime::classNamed(className);
        if (present) services.emplace_back(mapFromServiceStringToTypeEnum(detection.serviceName));
    }
    // The array is set even when no library was found.
    NANOSetArray(report, kReportSDKServiceInstalled, services);
}

// Counts the loaded images that lie outside the system's directories. With the app's executable,
// two embedded frameworks and "/usr/lib/libobjc.A.dylib" loaded, the count runs from -1 over three
// matches to 2.
void VEDDiagnostics::populateLogProtoWithNumberOfLinkedFrameworks(
    const std::shared_ptr<VEDPBICoreConfiguration>& report) {
    int32_t count = -1;  // the app's own executable is not counted
    for (const runtime::LoadedImage& image : runtime::loadedImages()) {
        const std::string& path = image.path;
        // The fragments are searched for anywhere in the path, not only at its start, so system
        // libraries below another root, as in a simulator runtime, are left out too.
        if (path.find("System/Library") == std::string::npos && path.find("Developer/Library") == std::string::npos &&
            path.find("usr/lib") == std::string::npos) {
            ++count;
        }
    }
    NANOSetInt32(report, kReportLinkedFrameworks, count);
}

void VEDDiagnostics::populateLogProtoWithInfoPlistValues(const std::shared_ptr<VEDPBICoreConfiguration>& report) {
    const auto bundle = foundation::Bundle::mainBundle();
    const foundation::Dictionary& info = bundle->infoDictionary();
    // Returns a copy, with an empty string for a missing key, so the format below always has two
    // values to print.
    auto valueOrEmpty = [&](const char* key) {
        auto found = info.find(key);
        return found == info.end() ? foundation::Value("") : found->second;
    };
    // Values "15A1" and "21B2" give "15A1-21B2". A missing key leaves its side empty, and with
    // both missing the field holds just "-".
    NANOSetString(
        report, kReportBuildVersions,
        foundation::Value(foundation::format("%@-%@", valueOrEmpty("DTXcodeBuild"), valueOrEmpty("DTSDKBuild"))));
    // Only a string fits the field: another kind would make the whole report unencodable.
    if (auto found = info.find("MinimumOSVersion"); found != info.end() && found->second.isString()) {
        NANOSetString(report, kReportMinimumOSVersion, found->second);
    }
    // The setting counts as on unless the plist holds a number that reads as false. A missing key
    // gives true, and so does a value of another kind, even the string "NO".
    auto proxy = info.find("VediririAppDelegateProxyEnabled");
    NANOSetBool(report, kReportAppDelegateProxyEnabled,
                proxy != info.end() && proxy->second.isNumber() ? proxy->second.boolValue() : true);
}
