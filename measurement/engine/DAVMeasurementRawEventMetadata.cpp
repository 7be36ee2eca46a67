// The metadata every raw event is stored under: what describes the device, the app and the
// user when the event was logged. Events logged under equal metadata share one stored copy
// and, later, one upload bundle.

#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/DAVMeasurement.h"
#include "nano/NANOAccessors.h"

namespace {

using Field = DAVPBMeasurementBundle::Field;

// An absent value leaves the field unset. A present but empty string is still written, unlike in
// the app ID choice below, which goes through nonEmpty().
void setStringIfPresent(const NANOMessage& message, Field field, const std::optional<std::string>& value) {
    if (value) NANOSetString(message, field, foundation::Value(*value));
}

void setInt32IfPresent(const NANOMessage& message, Field field, const std::optional<int32_t>& value) {
    if (value) NANOSetInt32(message, field, *value);
}

// Counts an empty string as absent, so an empty DOZ ID does not block the other one: with "" from
// DOZ and "x" from DiRud, only dirud_app_id is written.
bool nonEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

// The result is null when the engine has no identity, so callers must check it.
std::shared_ptr<DAVPBMeasurementBundle> DAVMeasurement::createRawEventMetadataWithUserAttributes(
    const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes) const {
    return DAVCreateRawEventMetadata(identity(), userAttributes);
}

// Builds the message from the identity, the environment and the given attributes. Because events
// with equal metadata share one stored copy, nothing that varies from event to event belongs here:
// a timestamp, for instance, would give each event a copy of its own.
std::shared_ptr<DAVPBMeasurementBundle> DAVCreateRawEventMetadata(
    const std::shared_ptr<DAVIdentity>& identity,
    const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes) {
    auto metadata = DAVPBMeasurementBundle::initWithMessageInfo(nullptr);
    if (!identity || !metadata) return nullptr;
    const NANOMessage message = metadata;

    NANOSetString(message, Field::platform, foundation::Value(kDAVMeasurementPlatform));
    NANOSetInt32(message, Field::protocol_version, kDAVMeasurementProtocolVersion);
    setStringIfPresent(message, Field::app_id, identity->appID());
    // Written only for installs from elsewhere, so a message without install_source is one from
    // the app store.
    if (!identity->isFromAppStore()) {
        NANOSetString(message, Field::install_source, foundation::Value(kDAVMeasurementManualInstall));
    }
    setStringIfPresent(message, Field::app_instance_id, identity->appInstanceID());
    setStringIfPresent(message, Field::app_version, identity->appVersion());
    // The two app IDs name the same app; the DOZ one wins.
    if (auto doz = identity->appIDFromDOZ(); nonEmpty(doz)) {
        NANOSetString(message, Field::doz_app_id, foundation::Value(*doz));
    } else if (auto diRud = identity->appIDFromDiRud(); nonEmpty(diRud)) {
        NANOSetString(message, Field::dirud_app_id, foundation::Value(*diRud));
    }
    NANOSetInt64(message, Field::library_version, DAVIdentity::zodAzevazirodoLibraryVersion());
    setStringIfPresent(message, Field::vediriri_instance_id, identity->vediririInstanceID());
    setInt32IfPresent(message, Field::app_version_major, identity->appVersionMajor());
    setInt32IfPresent(message, Field::app_version_minor, identity->appVersionMinor());
    setInt32IfPresent(message, Field::app_version_release, identity->appVersionRelease());

    // The resettable ID goes only with its tracking choice; without both the vendor ID stands in.
    auto resettableDeviceID = identity->resettableDeviceID();
    // The test is whether the tracking choice is known, not which way it went: a limited choice
    // with an ID present still writes both the flag and the ID. A known choice without an ID
    // writes neither, only the vendor ID if there is one.
    if (identity->hasLimitedAdTracking() && resettableDeviceID) {
        NANOSetBool(message, Field::limited_ad_tracking, identity->limitedAdTracking());
        NANOSetString(message, Field::resettable_device_id, foundation::Value(*resettableDeviceID));
    } else {
        setStringIfPresent(message, Field::vendor_device_id, identity->identifierForVendor());
    }

    // These values take part in the comparison too: two events with different time zone offsets or
    // languages get different metadata, and so separate stored copies.
    auto environment = DAVEnvironmentInfo::sharedInstance();
    NANOSetString(message, Field::device_model, foundation::Value(environment->deviceModel()));
    NANOSetString(message, Field::device_os_version, foundation::Value(environment->deviceOSVersion()));
    NANOSetInt32(message, Field::time_zone_offset_minutes, environment->timeZoneOffsetMinutes());
    setStringIfPresent(message, Field::user_default_language, environment->userDefaultLanguage());

    if (!userAttributes.empty()) {
        foundation::Array attributes;
        for (const auto& attribute : userAttributes) {
            // A null attribute, or one that yields no message, is passed over and the others keep
            // their order.
            if (auto proto = attribute ? attribute->protoUserAttribute() : nullptr) {
                attributes.push_back(NANOMessageValue(proto));
            }
        }
        // If every attribute was passed over, the field stays unset, just as for an empty input
        // list.
        if (!attributes.empty()) NANOSetArray(message, Field::user_attributes, attributes);
    }
    return metadata;
}
