#pragma once
// The bases of the client, data-message and topic-request tests: the store fixture plus a
// test instance of instance ID whose check-in comes from a loopback check-in service, and
// a bundle with an identifier and a version (ClientFixture); and a messaging client made
// for the loopback messaging service (ConnectedClientFixture).

#include <memory>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/Messaging/VEDMessagingClient.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "platform/utilities/VZUReachabilityChecker.h"
#include "testing/FakeCheckinServer.h"
#include "testing/Patience.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace vedtest::messaging {

inline constexpr uint64_t kDeviceID = 4000123456789;
inline constexpr uint64_t kSecretToken = 9000987654321;
inline constexpr const char kBundleIdentifier[] = "com.example.topics";

// A loopback port where nothing listens any more.
inline uint16_t refusingPort() {
    FakeMessagingServer gone;
    return gone.port();
}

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

class ConnectedClientFixture : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        environment.set("VED_TLS_CA_FILE", testCertificates().caFile);
        useServerPort(server_.port());
        manager_ = std::make_shared<VEDMessagingRmqManager>("rmq2");
        manager_->loadRmqId();
        reachability_ = std::make_shared<utilities::VZUReachabilityChecker>(
            std::weak_ptr<utilities::VZUReachabilityDelegate>(), "localhost");
        client_ =
            std::make_shared<VEDMessagingClient>(std::weak_ptr<VEDMessagingClientDelegate>(), reachability_, manager_);
    }
    void TearDown() override {
        client_->teardown();
        client_.reset();
        ClientFixture::TearDown();
    }

    void useServerPort(uint16_t port) {
        environment.set(kVEDMessagingServerHostVariable, "localhost:" + std::to_string(port));
        vediriri_messaging::resetForTesting();
    }
    // Lets the current attempt sign in: its socket opens (pending work), then the test waits
    // in real time for the service to have its login, and for its answer to be taken in
    // without the clock moving, and likewise for the first ping, so that no answer of the
    // service is still on its way (one that found the connection gone would wait for the
    // next and hold the clock).
    void signIn() {
        const size_t framesBefore = server_.frames().size();
        ASSERT_TRUE(pumpUntil([&] {
            return client_->connectionForTesting() &&
                   client_->connectionForTesting()->state() >= kVEDMessagingConnectionConnected;
        }));
        ASSERT_TRUE(server_.waitForFrames(framesBefore + 1, vedtest::kHangSeconds));
        ASSERT_TRUE(pumpInRealTimeUntil([&] { return client_->isConnectionActive(); }));
        ASSERT_TRUE(server_.waitForFrames(framesBefore + 2, vedtest::kHangSeconds));
        pump();
    }
    // The messaging codes logged so far, in order.
    std::vector<std::string> messagingCodes() const {
        std::vector<std::string> all;
        for (const auto& code : codes()) {
            if (code.rfind("I-RAZ", 0) == 0) all.push_back(code);
        }
        return all;
    }
    std::vector<std::string> retries() const { return messagesWithCode("I-RAZ004011"); }
    size_t attempts() const { return messagesWithCode("I-RAZ005000").size(); }

    FakeMessagingServer server_;
    std::shared_ptr<VEDMessagingRmqManager> manager_;
    std::shared_ptr<utilities::VZUReachabilityChecker> reachability_;
    std::shared_ptr<VEDMessagingClient> client_;
};

}  // namespace vedtest::messaging
