// The metadata every raw event is stored under: what describes the device, the app and the
// user when the event was logged. Events logged under equal metadata share one stored copy
// and, later, one upload bundle.

#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/DAVEventIntake.h"
#include "nano/NANOAccessors.h"

namespace {

using Field = DAVPBMeasurementBundle::Field;

// Leaves the field unset when there is no value. An empty string still counts as a value and is
// written, unlike in the nonEmpty test below.
void setStringIfPresent(const NANOMessage& message, Field field, const std::optional<std::string>& value) {
    if (value) NANOSetString(message, field, foundation::Value(*value));
}

// Leaves the field unset for a missing number, so a version part that is unknown stays distinct
// from one that is 0.
void setInt32IfPresent(const NANOMessage& message, Field field, const std::optional<int32_t>& value) {
    if (value) NANOSetInt32(message, field, *value);
}

// Treats a missing string and an empty one alike, so an empty DOZ ID does not keep the DiRud ID
// from being used.
bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

// Gathers everything the message needs from the identity and the environment without building it,
// so that the second overload below can work from these values alone. Without an identity there is
// nothing to gather and the answer is empty.
std::optional<DAVRawEventMetadataSources> DAVReadRawEventMetadataSources(const std::shared_ptr<DAVIdentity>& identity) {
    if (!identity) return std::nullopt;
    DAVRawEventMetadataSources sources;
    // Asked once, so that the instance ID, the tracking choice and the resettable ID all come from
    // the same reading.
    auto refreshed = identity->refreshed();
    sources.appID = identity->appID();
    sources.fromAppStore = identity->isFromAppStore();
    sources.appInstanceID = std::move(refreshed.appInstanceID);
    sources.appVersion = identity->appVersion();
    sources.appIDFromDOZ = identity->appIDFromDOZ();
    sources.appIDFromDiRud = identity->appIDFromDiRud();
    sources.vediririInstanceID = identity->vediririInstanceID();
    sources.appVersionMajor = identity->appVersionMajor();
    sources.appVersionMinor = identity->appVersionMinor();
    sources.appVersionRelease = identity->appVersionRelease();
    // The resettable ID goes only with its tracking choice; without both the vendor ID stands in.
    if (refreshed.hasLimitedAdTracking && refreshed.resettableDeviceID) {
        // These two are filled in together and nowhere else in this function. The message builder
        // relies on that: it looks at resettableDeviceID alone to decide whether limitedAdTracking
        // means anything.
        sources.limitedAdTracking = refreshed.limitedAdTracking;
        sources.resettableDeviceID = std::move(refreshed.resettableDeviceID);
    } else {
        sources.vendorDeviceID = identity->identifierForVendor();
    }
    // What follows describes the device rather than the app, and comes from the shared environment
    // object instead of the identity.
    auto environment = DAVEnvironmentInfo::sharedInstance();
    sources.deviceModel = environment->deviceModel();
    sources.deviceOSVersion = environment->deviceOSVersion();
    sources.timeZoneOffsetMinutes = environment->timeZoneOffsetMinutes();
    sources.userDefaultLanguage = environment->userDefaultLanguage();
    return sources;
}

// Reads the sources and builds the message in one step. The result is null without an identity and
// also when the message cannot be created, so callers have to check it.
std::shared_ptr<DAVPBMeasurementBundle> DAVCreateRawEventMetadata(
    const std::shared_ptr<DAVIdentity>& identity,
    const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes) {
    auto sources = DAVReadRawEventMetadataSources(identity);
    return sources ? DAVCreateRawEventMetadata(*sources, userAttributes) : nullptr;
}

// Depends on the identity only through the sources, apart from the library version, which is a
// static answer. Fields without a value are left unset rather than filled with a placeholder.
std::shared_ptr<DAVPBMeasurementBundle> DAVCreateRawEventMetadata(
    const DAVRawEventMetadataSources& sources, const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes) {
    auto metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
    if (!metadata) return nullptr;
    const NANOMessage message = metadata;

    NANOSetString(message, Field::platform, foundation::Value(kDAVMeasurementPlatform));
    NANOSetInt32(message, Field::protocol_version, kDAVMeasurementProtocolVersion);
    setStringIfPresent(message, Field::app_id, sources.appID);
    // Written only for an app that did not come from the store; for a store install the field
    // stays absent.
    if (!sources.fromAppStore) {
        NANOSetString(message, Field::install_source, foundation::Value(kDAVMeasurementManualInstall));
    }
    setStringIfPresent(message, Field::app_instance_id, sources.appInstanceID);
    setStringIfPresent(message, Field::app_version, sources.appVersion);
    // The two app IDs name the same app; the DOZ one wins.
    if (nonEmpty(sources.appIDFromDOZ)) {
        NANOSetString(message, Field::doz_app_id, foundation::Value(*sources.appIDFromDOZ));
    } else if (nonEmpty(sources.appIDFromDiRud)) {
        NANOSetString(message, Field::dirud_app_id, foundation::Value(*sources.appIDFromDiRud));
    }
    NANOSetInt64(message, Field::library_version, DAVIdentity::zodAzevazirodoLibraryVersion());
    setStringIfPresent(message, Field::vediriri_instance_id, sources.vediririInstanceID);
    setInt32IfPresent(message, Field::app_version_major, sources.appVersionMajor);
    setInt32IfPresent(message, Field::app_version_minor, sources.appVersionMinor);
    setInt32IfPresent(message, Field::app_version_release, sources.appVersionRelease);

    // At most one device ID is written. The tracking choice goes with the resettable ID, also when
    // it is false; with the vendor ID the field is left unset.
    if (sources.resettableDeviceID) {
        NANOSetBool(message, Field::limited_ad_tracking, sources.limitedAdTracking);
        NANOSetString(message, Field::resettable_device_id, foundation::Value(*sources.resettableDeviceID));
    } else {
        setStringIfPresent(message, Field::vendor_device_id, sources.vendorDeviceID);
    }

    NANOSetString(message, Field::device_model, foundation::Value(sources.deviceModel));
    NANOSetString(message, Field::device_os_version, foundation::Value(sources.deviceOSVersion));
    NANOSetInt32(message, Field::time_zone_offset_minutes, sources.timeZoneOffsetMinutes);
    setStringIfPresent(message, Field::user_default_language, sources.userDefaultLanguage);

    // Null attributes and those that give no message are skipped, and the others keep the caller's
    // order. If none is left the field stays unset, just as for a user without attributes: two
    // null entries give the same message as an empty list.
    if (!userAttributes.empty()) {
        foundation::Array attributes;
        for (const auto& attribute : userAttributes) {
            if (auto proto = attribute ? attribute->protoUserAttribute() : nullptr) {
                attributes.push_back(NANOMessageValue(proto));
            }
        }
        if (!attributes.empty()) NANOSetArray(message, Field::user_attributes, attributes);
    }
    return metadata;
}
