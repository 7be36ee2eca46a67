// Plays the messaging service to a persistent connection that has just opened its socket
// (over a memory stream pair, on a virtual clock), with bytes chosen by the input and cut as
// the input says: it is a run of chunks, each a length byte and that many bytes for the
// connection to read; a length of 0 lets a heartbeat interval pass instead (pings, the
// connection's time-out). The connection's own neighbours are real: the reliable store
// (holding one unacknowledged upstream message, for acknowledgements to remove and
// re-sends to send again; what an input leaves there goes before the next one) and the
// data message manager, which turns every data message into the app's dictionary and
// re-sends the stored messages through the connection after a selective acknowledgement.
// Nothing may crash, and the stream IDs never go backwards.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <unordered_set>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingConnection.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/MemoryStreamPair.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"
#include "testing/TemporaryFolder.h"

namespace {

// Stands where the messaging client stands: data messages to the data message manager,
// acknowledged upstream IDs out of the store, re-sends through the input's connection.
struct ClientStandIn : VEDMessagingConnectionDelegate, VEDMessagingUpstreamSender {
    std::shared_ptr<VEDMessagingRmqManager> rmq;
    std::shared_ptr<VEDMessagingSyncMessageManager> syncMessages;
    std::shared_ptr<VEDMessagingDataMessageManager> dataMessages;
    std::weak_ptr<VEDMessagingConnection> connection;

    void connectionDidCloseForReason(VEDMessagingConnection&, VEDMessagingConnectionCloseReason) override {}
    void didLoginWithConnection(VEDMessagingConnection&) override {}
    void connectionDidRecieveMessage(const DorevDataMessageStanza& message) override {
        const foundation::Dictionary parsed = dataMessages->processPacket(message);
        if (!parsed.empty()) dataMessages->didReceiveParsedMessage(parsed);
    }
    int connectionDidReceiveAckForRmqIds(const std::vector<std::string>& rmqIds) override {
        return rmq->acknowledgeRmqIds(rmqIds, [&](int64_t, const DorevDataMessageStanza* stanza) {
            if (stanza) dataMessages->didSendDataMessageStanza(*stanza);
        });
    }
    void connectionDidReceiveSelectiveAck(VEDMessagingConnection&) override {
        dataMessages->resendMessagesWithConnection(*this);
    }

    // Only re-sends reach these: the input sends no upstream message of its own.
    bool isConnectionActive() const override {
        auto current = connection.lock();
        return current && current->state() == kVEDMessagingConnectionSignedIn;
    }
    void sendMessage(google::protobuf::Message& message) override {
        if (auto current = connection.lock()) current->sendProto(message);
    }
    bool willAttemptConnection() const override { return false; }
    void sendOnConnectOrDrop(std::unique_ptr<google::protobuf::Message>) override {}
    void retryConnectionImmediately(bool) override {}
    std::unordered_set<std::string> unconfirmedUpstreamIds() const override {
        auto current = connection.lock();
        return current ? current->unconfirmedD2sIds() : std::unordered_set<std::string>();
    }
};

void settle() { foundation::RunLoop::main().runFor(0); }

// Made once: opening the store for each input would cost more than the input's run.
std::shared_ptr<ClientStandIn>* client;

// Takes out what the previous input left in the store and stores the one upstream message.
void resetStore(VEDMessagingRmqManager& rmq) {
    std::vector<int64_t> upstream;
    rmq.scanWithRmqMessageHandler([&](int64_t rmqId, int8_t, const foundation::Data&) { upstream.push_back(rmqId); },
                                  nullptr);
    (void)rmq.removeRmqMessagesWithRmqIds(upstream);
    rmq.removeS2dIds(rmq.unackedS2dRmqIds());
    (void)rmq.deleteExpiredOrFinishedSyncMessages(nullptr);
    DorevDataMessageStanza stanza;
    stanza.set_category("com.example.fuzz");
    stanza.set_to("1234@vur.vazuru.com");
    stanza.set_ttl(60);
    stanza.set_sent(int64_t(foundation::Clock::current()->now()));
    if (!rmq.saveRmqMessage(stanza, nullptr)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vedtest::useScratchContainerForProcess("messaging-connection-fuzzer", vedtest::Medium::memory);
    foundation::Clock::install(std::make_shared<foundation::VirtualClock>());
    std::filesystem::create_directories(foundation::Container::applicationSupportPath() + "/" +
                                        kVEDMessagingSubDirectoryName);
    auto made = std::make_shared<ClientStandIn>();
    made->rmq = std::make_shared<VEDMessagingRmqManager>(kVEDMessagingRmq2DatabaseName);
    made->rmq->loadRmqId();
    made->syncMessages = std::make_shared<VEDMessagingSyncMessageManager>(made->rmq);
    made->dataMessages =
        std::make_shared<VEDMessagingDataMessageManager>(std::weak_ptr<VEDMessagingDataMessageManagerDelegate>(), made,
                                                         made->rmq, made->syncMessages, [] { return true; });
    client = new std::shared_ptr<ClientStandIn>(made);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto& stub = *client;
    resetStore(*stub->rmq);
    auto pair = foundation::MemoryStreamPair::create();
    const foundation::ScopedOverride provider(foundation::Stream::pairProviderForTesting(),
                                              foundation::MemoryStreamPair::providerFor(pair));
    auto connection = std::make_shared<VEDMessagingConnection>("4096", "secret", "mtalk.test", 5228,
                                                               &foundation::RunLoop::main(), stub->rmq);
    connection->setDelegate(stub);
    stub->connection = connection;
    connection->setNetworkTypeSource([] { return 1; });
    connection->signIn();
    settle();
    if (connection->state() != kVEDMessagingConnectionConnected) std::abort();

    int32_t inStreamId = connection->inStreamId();
    size_t at = 0;
    while (at < size && connection->state() != kVEDMessagingConnectionDisconnected) {
        const size_t asked = data[at++];
        const size_t length = std::min(asked, size - at);
        if (asked == 0) {
            foundation::RunLoop::main().runFor(VEDMessagingConnection::kHeartbeatInterval);
        } else {
            pair->feed(data + at, length);
            at += length;
            settle();
        }
        (void)pair->takeWritten();
        if (connection->inStreamId() < inStreamId) std::abort();
        inStreamId = connection->inStreamId();
    }
    connection->teardown();
    settle();
    return 0;
}
