// Cloud messaging's upstream road on loopback: messages of 100 bytes of app data handed to the
// data message manager, each stored, written over TLS to the messaging service, confirmed by
// it and removed, until the last one's confirmation is reported. 10,000 at a time against
// 1,000 shows whether a message costs the same however many wait for the service; against
// the same frames written over a plain TLS connection it shows what a message costs beyond
// its bytes on the wire.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinService.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingClient.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "bench/support/Ratio.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/utilities/VZUReachabilityChecker.h"
#include "testing/FakeCheckinServer.h"
#include "testing/FakeTlsPeer.h"
#include "testing/TemporaryFolder.h"
#include "testing/TestCertificates.h"
#include "testing/messaging/FakeMessagingServer.h"

namespace {

constexpr int kFew = 1000;
constexpr int kMany = 10000;
constexpr double kPatience = 600;
const std::string kTo = "123456789@example.com";
const std::string kPayload(100, 'x');

void check(bool condition) {
    if (!condition) std::abort();
}

// Counts the confirmations the data message manager reports.
struct Confirmations : VEDMessagingDataMessageManagerDelegate {
    int sent = 0;
    void didReceiveMessage(const foundation::Dictionary&, const std::optional<std::string>&) override {}
    void willSendDataMessageWithID(const std::string&, foundation::ErrorPtr error) override { check(!error); }
    void didSendDataMessageWithID(const std::string&) override { ++sent; }
    void didDeleteMessagesOnServer() override {}
};

// A signed-in client with its store and data message manager, in a scratch container, talking
// to the loopback service, which confirms every upstream message at once.
class Road {
public:
    static Road& shared() {
        static auto* road = new Road;
        return *road;
    }

    // Hands `count` messages over, then runs the main loop until the last one is confirmed.
    void send(int count) {
        const int target = confirmations_->sent + count;
        for (int message = 0; message < count; ++message) {
            foundation::Dictionary upstream{{kVEDMessagingSendTo, kTo},
                                            {kVEDMessagingSendMessageID, "m" + std::to_string(++messages_)},
                                            {kVEDMessagingSendTTL, int64_t(600)},
                                            {KVEDMessagingSendMessageAppData, foundation::Dictionary{{"k", kPayload}}}};
            dataMessageManager_->sendDataMessageStanza(upstream);
        }
        check(foundation::RunLoop::main().runUntil([&] { return confirmations_->sent >= target; }, kPatience));
    }

private:
    Road() {
        (void)vedtest::useScratchContainerForProcess("ved-bench", vedtest::Medium::memory);
        check(foundation::FileManager::createDirectoryAtPath(
            foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName, true));
        check(checkin_.start());
        checkin_.replyWithCredentials(4000123456789, 9000987654321, int64_t(::time(nullptr)) * 1000);
        ::setenv(kVIVUrudorodIZCheckinURLVariable, checkin_.checkinURL().c_str(), 1);
        ::setenv("VED_TLS_CA_FILE", vedtest::testCertificates().caFile.c_str(), 1);
        ::setenv(kVEDMessagingServerHostVariable, ("localhost:" + std::to_string(service_.port())).c_str(), 1);
        vediriri_messaging::resetForTesting();
        service_.acknowledgeUpstream();

        instanceID_ = VIVUrudorodIZ::instanceIDForTests();
        bool checkedIn = false;
        instanceID_->fetchCheckinInfoWithHandler([&](auto&&...) { checkedIn = true; });
        check(foundation::RunLoop::main().runUntil([&] { return checkedIn; }, kPatience));

        manager_ = std::make_shared<VEDMessagingRmqManager>("rmq2");
        manager_->loadRmqId();
        reachability_ = std::make_shared<utilities::VZUReachabilityChecker>(
            std::weak_ptr<utilities::VZUReachabilityDelegate>(), "localhost");
        client_ =
            std::make_shared<VEDMessagingClient>(std::weak_ptr<VEDMessagingClientDelegate>(), reachability_, manager_);
        confirmations_ = std::make_shared<Confirmations>();
        dataMessageManager_ = std::make_shared<VEDMessagingDataMessageManager>(
            confirmations_, client_, manager_, std::weak_ptr<VEDMessagingSyncMessageManager>(), [] { return true; });
        client_->setDataMessageManager(dataMessageManager_);
        client_->connectWithHandler([](foundation::ErrorPtr error) { check(!error); });
        check(foundation::RunLoop::main().runUntil([&] { return client_->isConnectionActive(); }, kPatience));
    }

    vedtest::FakeCheckinServer checkin_;
    vedtest::FakeMessagingServer service_;
    std::shared_ptr<VIVUrudorodIZ> instanceID_;
    std::shared_ptr<VEDMessagingRmqManager> manager_;
    std::shared_ptr<utilities::VZUReachabilityChecker> reachability_;
    std::shared_ptr<VEDMessagingClient> client_;
    std::shared_ptr<Confirmations> confirmations_;
    std::shared_ptr<VEDMessagingDataMessageManager> dataMessageManager_;
    int messages_ = 0;
};

// The frame the road writes for one message (the same fields, the same sizes), as the wire has it.
std::vector<uint8_t> upstreamFrame(int message) {
    DorevDataMessageStanza stanza;
    stanza.set_id("m" + std::to_string(message));
    stanza.set_persistent_id(std::to_string(message + 1));
    stanza.set_to(kTo);
    stanza.set_category("");
    stanza.set_from("");
    stanza.set_ttl(600);
    stanza.set_sent(int64_t(::time(nullptr)));
    auto* data = stanza.add_app_data();
    data->set_key("k");
    data->set_value(kPayload);
    const foundation::Data body = DorevSerialize(stanza);
    std::vector<uint8_t> frame{8};
    for (uint64_t length = body.size();; length >>= 7) {
        frame.push_back(uint8_t(length & 0x7f) | (length >= 0x80 ? 0x80 : 0));
        if (length < 0x80) break;
    }
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// A plain TLS client on one connection to a loopback peer that reads what it is sent.
class PlainTls {
public:
    static PlainTls& shared() {
        static auto* plain = new PlainTls;
        return *plain;
    }

    // Writes `count` frames, one TLS write each, then waits until the peer has read them all.
    void send(int count) {
        for (int message = 0; message < count; ++message) {
            const auto frame = upstreamFrame(++messages_);
            check(SSL_write(ssl_, frame.data(), int(frame.size())) == int(frame.size()));
            written_ += frame.size();
        }
        check(peer_.waitForReceived(written_, kPatience));
    }

private:
    PlainTls() {
        context_ = SSL_CTX_new(TLS_client_method());
        check(context_ && SSL_CTX_load_verify_locations(context_, vedtest::testCertificates().caFile.c_str(), nullptr));
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(peer_.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
        ssl_ = SSL_new(context_);
        SSL_set_fd(ssl_, fd);
        check(SSL_connect(ssl_) == 1);
        const uint8_t version = 40;  // as the road's socket starts
        check(SSL_write(ssl_, &version, 1) == 1);
        written_ = 1;
    }

    vedtest::FakeTlsPeer peer_;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    size_t written_ = 0;
    int messages_ = 0;
};

void BM_UpstreamFew(benchmark::State& state) {
    auto& road = Road::shared();
    for (auto _ : state) road.send(kFew);
}

void BM_UpstreamMany(benchmark::State& state) {
    auto& road = Road::shared();
    for (auto _ : state) road.send(kMany);
}

void BM_PlainTlsMany(benchmark::State& state) {
    auto& plain = PlainTls::shared();
    for (auto _ : state) plain.send(kMany);
}

BENCHMARK(BM_UpstreamFew)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UpstreamMany)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainTlsMany)->Iterations(1)->Repetitions(7)->Unit(benchmark::kMillisecond)->UseRealTime();

const vedbench::Ratio linear("10,000 upstream messages to the last confirmation vs 1,000 (linear: 10)",
                             "BM_UpstreamMany", "BM_UpstreamFew", 12);
// Beside its frame, a message costs two commits of the store (kept when handed over, deleted
// when confirmed) and the confirmation's frame read back: several plain writes' worth, bounded.
const vedbench::Ratio perMessage("upstream message to its confirmation vs a plain TLS write of the same frame",
                                 "BM_UpstreamMany", "BM_PlainTlsMany", 15);

}  // namespace
