/*
 * Builds the metadata bundle that raw events are stored under and checks its fields against the
 * engine's identity and the device's environment. The tests set up identity state first, then call
 * metadata(), which builds a new bundle from the current state at each call. The last test
 * compares bundles through fingerprint(), a hash of their serialized bytes, so two bundles match
 * when they serialize alike. Fields that must be absent are checked as carefully as those that
 * must be set.
 */
#include <gtest/gtest.h>

#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/engine/tests/FakeAdvertisingManager.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/wire/DAVPBEvent.h"
#include "measurement/wire/DAVPBUserAttribute.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

using Field = DAVPBMeasurementBundle::Field;

class DAVRawEventMetadataTest : public EngineFixture {
protected:
    // Built on the test's thread: the vendor ID is read on the main thread.
    std::shared_ptr<DAVPBMeasurementBundle> metadata(
        const std::vector<std::shared_ptr<DAVUserAttribute>>& attributes = {}) const {
        return DAVCreateRawEventMetadata(engine_->identity(), attributes);
    }
    // Hashes the serialized form, so any field that is added, changed or reordered in the bytes
    // gives another fingerprint.
    static int64_t fingerprint(const std::shared_ptr<DAVPBMeasurementBundle>& bundle) {
        return dav_64LSBMD5(*bundle->protoBuffer());
    }
    static std::shared_ptr<DAVUserAttribute> attribute(const std::string& name, DAVValueRef value) {
        return DAVUserAttribute::initWithOrigin("app", name, std::move(value), 1700000000);
    }

    // An absent array counts as zero, so an unset field and an empty one look the same here.
    static size_t count(const NANOMessage& message, Field field, const NANOMessageClass& elementClass) {
        auto elements = NANOGetArray(message, field, &elementClass);
        return elements ? elements->size() : 0;
    }
};

TEST_F(DAVRawEventMetadataTest, TheMetadataDescribesTheAppAndDeviceAndCarriesNoEvents) {
    start();
    // Set before the bundle is built, because a bundle already made does not follow later changes
    // of the identity.
    engine_->identity()->setAppIDFromDiRud("dirud-app");
    auto bundle = metadata();
    ASSERT_TRUE(bundle);
    const NANOMessage message = bundle;
    auto identity = engine_->identity();
    auto environment = DAVEnvironmentInfo::sharedInstance();
    EXPECT_EQ(NANOGetString(message, Field::platform), "ios");
    EXPECT_EQ(NANOGetInt32(message, Field::protocol_version), 1);
    EXPECT_EQ(NANOGetString(message, Field::app_id), identity->appID());
    EXPECT_EQ(NANOGetString(message, Field::install_source), "manual_install");
    EXPECT_EQ(NANOGetString(message, Field::app_instance_id), identity->appInstanceID());
    EXPECT_FALSE(NANOHasField(message, Field::doz_app_id));
    EXPECT_EQ(NANOGetString(message, Field::dirud_app_id), "dirud-app");
    EXPECT_EQ(NANOGetInt64(message, Field::library_version), 60004);
    EXPECT_EQ(NANOGetString(message, Field::device_model), environment->deviceModel());
    EXPECT_EQ(NANOGetString(message, Field::device_os_version), environment->deviceOSVersion());
    EXPECT_EQ(NANOGetInt32(message, Field::time_zone_offset_minutes), environment->timeZoneOffsetMinutes());
    EXPECT_EQ(NANOGetString(message, Field::user_default_language), environment->userDefaultLanguage());
    // Without an advertising-identifier manager the vendor ID stands in for the resettable one.
    EXPECT_FALSE(NANOHasField(message, Field::resettable_device_id));
    EXPECT_FALSE(NANOHasField(message, Field::limited_ad_tracking));
    // A vendor ID may be missing on the machine running the test, so the field's presence is
    // compared with the identity's answer rather than demanded.
    EXPECT_EQ(NANOHasField(message, Field::vendor_device_id), identity->identifierForVendor().has_value());
    // These values belong to a particular upload or configuration. Written here, they would make
    // bundles of the same app state differ in their fingerprints.
    for (Field absent :
         {Field::bundle_start_time_ms, Field::upload_time_ms, Field::bundle_index, Field::config_version}) {
        EXPECT_FALSE(NANOHasField(message, absent)) << absent;
    }
    EXPECT_EQ(count(message, Field::events, DAVPBEvent::messageClass()), 0u);
    EXPECT_EQ(count(message, Field::user_attributes, DAVPBUserAttribute::messageClass()), 0u);

    engine_->identity()->setAppIDFromDOZ("doz-app");  // the DOZ app ID wins: never both
    // The DiRud ID set earlier is still in the identity, so this bundle shows which of the two is
    // chosen when both are known.
    const NANOMessage both = metadata();
    EXPECT_EQ(NANOGetString(both, Field::doz_app_id), "doz-app");
    EXPECT_FALSE(NANOHasField(both, Field::dirud_app_id));
}

TEST_F(DAVRawEventMetadataTest, TheResettableIDComesWithItsTrackingChoiceInsteadOfTheVendorID) {
    // The manager is installed before start(), so the engine finds it when it comes up, and stays
    // in place until the test ends.
    ScopedAdvertisingManager manager;
    manager->trackingEnabled = false;
    manager->identifier = foundation::UUID(foundation::UUID::Bytes{1, 2, 3});
    start();

    auto bundle = metadata();
    ASSERT_TRUE(bundle);
    const NANOMessage message = bundle;
    // Checked first because the comparison below is between optionals: two missing IDs would also
    // compare equal.
    ASSERT_TRUE(engine_->identity()->resettableDeviceID());
    EXPECT_EQ(NANOGetString(message, Field::resettable_device_id), engine_->identity()->resettableDeviceID());
    // Presence is checked apart from the value, so that a field holding false is not mistaken for
    // one never written.
    EXPECT_TRUE(NANOHasField(message, Field::limited_ad_tracking));
    EXPECT_EQ(NANOGetBool(message, Field::limited_ad_tracking), engine_->identity()->limitedAdTracking());
    EXPECT_FALSE(NANOHasField(message, Field::vendor_device_id));
}

TEST_F(DAVRawEventMetadataTest, EqualStatesShareAFingerprintAndPropertiesJoinInTheirOrder) {
    start();
    auto plain = metadata();
    ASSERT_TRUE(plain);
    // The second bundle is built afresh, so equality shows that nothing varying from call to call
    // gets into the bytes.
    EXPECT_EQ(fingerprint(plain), fingerprint(metadata()));

    auto tier = attribute("tier", DAVValue::initWithString("gold"));
    auto count = attribute("_sno", DAVValue::initWithInt64(3));
    ASSERT_TRUE(tier && count);
    // The properties are given as "_sno" and then "tier", the reverse of their creation above; the
    // names read back below must follow this argument order.
    auto withProperties = metadata({count, tier});
    ASSERT_TRUE(withProperties);
    // Properties are part of the serialized bundle, so adding them must give events another
    // metadata record than the plain state has.
    EXPECT_NE(fingerprint(withProperties), fingerprint(plain));
    auto attributes = NANOGetArray(withProperties, Field::user_attributes, &DAVPBUserAttribute::messageClass());
    ASSERT_TRUE(attributes);
    ASSERT_EQ(attributes->size(), 2u);
    std::vector<std::optional<std::string>> names;
    for (const auto& value : *attributes) {
        // Names are kept as optionals, so an attribute without a name shows up as a mismatch in
        // the list.
        names.push_back(NANOGetString(NANOMessageFromValue(value), DAVPBUserAttribute::name));
    }
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"_sno", "tier"}));
}

}  // namespace
}  // namespace vedtest::measurement
