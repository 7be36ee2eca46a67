#pragma once
// The base of the client and topic-request tests: the store fixture plus a test instance
// of instance ID whose check-in comes from a loopback check-in service, and a bundle with
// an identifier and a version.

#include <memory>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "testing/FakeCheckinServer.h"

namespace vedtest::messaging {

inline constexpr uint64_t kDeviceID = 4000123456789;
inline constexpr uint64_t kSecretToken = 9000987654321;
inline constexpr const char kBundleIdentifier[] = "com.example.topics";

class ClientFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", kBundleIdentifier}, {"CFBundleShortVersionString", "2.3"}});
        ASSERT_TRUE(checkinServer.start());
        environment.set(kVIVUrudorodIZCheckinURLVariable, checkinServer.checkinURL());
        checkinServer.replyWithCredentials(kDeviceID, kSecretToken, int64_t(clock().now() * 1000));
        instanceID = VIVUrudorodIZ::instanceIDForTests();
    }
    void TearDown() override {
        checkinServer.stop();
        StoreFixture::TearDown();
    }

    // Fetches check-in credentials (which posts the check-in notification).
    void checkIn() {
        bool done = false;
        instanceID->fetchCheckinInfoWithHandler([&](auto&&...) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
        ASSERT_TRUE(instanceID->tryToLoadValidCheckinInfo());
    }

    FakeCheckinServer checkinServer;
    std::shared_ptr<VIVUrudorodIZ> instanceID;
};

}  // namespace vedtest::messaging
