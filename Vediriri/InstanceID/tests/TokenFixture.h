#pragma once
// The fixture of the token operation and token manager tests: the store fixture plus a
// loopback "/register" server that token requests go to, check-in credentials and a key
// pair made from a pre-made key, and the standard form fields these give.

#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"
#include "Vediriri/InstanceID/VIVUrudorodIZTokenOperation.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "Vediriri/InstanceID/tests/StoreFixture.h"
#include "platform/security/testing/PremadeKeys.h"
#include "testing/FakeRegisterServer.h"

namespace vedtest::instanceid {

inline constexpr const char kDeviceID[] = "4000123456789";
inline constexpr const char kSecret[] = "9000987654321";
inline constexpr const char kVersionInfo[] = "fake-version-info";
inline constexpr const char kSenderID[] = "123456789";

class TokenFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        ASSERT_TRUE(server.start());
        environment.set(kVIVUrudorodIZRegisterURLVariable, server.registerURL());
        checkin = std::make_shared<VIVUrudorodIZCheckinPreferences>(kDeviceID, kSecret);
        checkin->updateWithCheckinPlistContents(
            {{kVIVUrudorodIZVersionInfoStringKey, foundation::Value(kVersionInfo)}});
        const auto& key = vedtest::premadeKeys()[0];
        keyPair = std::make_shared<VIVUrudorodIZKeyPair>(
            key, key->publicKey(), key->publicKey()->externalRepresentation(), key->externalRepresentation());
    }
    void TearDown() override {
        server.stop();
        StoreFixture::TearDown();
    }

    std::string instanceID() const { return VIVUrudorodIZAppIdentity(*keyPair).value_or("no instance ID"); }
    // The standard fields that start every form of the device, up to "X-cliv"; messaging
    // is absent in these tests, so its version prints as "(null)".
    std::string standardFields(const std::optional<std::string>& scope) const {
        return "X-osv=" + VIVUrudorodIZOperatingSystemVersion() + "&device=" + kDeviceID +
               (scope ? "&X-scope=" + *scope : "") + "&plat=2&app=" + vedtest::instanceid::kBundleIdentifier +
               "&app_ver=2.3&X-cliv=viid-(null)";
    }

    vedtest::FakeRegisterServer server;
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkin;
    std::shared_ptr<VIVUrudorodIZKeyPair> keyPair;
};

}  // namespace vedtest::instanceid
