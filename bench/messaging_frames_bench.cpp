// Reading data messages off the persistent connection: 10,000 data-message frames read by
// the secure socket from a memory stream in 16 KiB reads (the peer's bytes arrive 16 KiB at
// a time), each frame parsed as a data-message stanza by the delegate, against libprotobuf
// parsing the same 10,000 messages from one buffer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingSecureSocket.h"
#include "bench/support/Ratio.h"
#include "platform/foundation/MemoryStreamPair.h"
#include "platform/foundation/RunLoop.h"

namespace {

constexpr int kMessages = 10000;
constexpr size_t kChunk = 16384;

struct Workload {
    std::vector<foundation::Data> messages;
    foundation::Data frames;  // every message as a frame, one after the other
    foundation::Data buffer;  // every message, one after the other
};

const Workload& workload() {
    static const Workload* made = [] {
        auto* work = new Workload();
        for (int i = 0; i < kMessages; ++i) {
            DorevDataMessageStanza stanza;
            stanza.set_id("m" + std::to_string(i));
            stanza.set_from("483920174456");
            stanza.set_category("com.example.verifier");
            stanza.set_persistent_id("0:16990000" + std::to_string(100000 + i) + "%7031b2e4f9fd7ecd");
            stanza.set_stream_id(i + 1);
            stanza.set_last_stream_id_received(i);
            stanza.set_sent(1699000000000 + i);
            stanza.set_ttl(2419200);
            for (int pair = 0; pair < 4; ++pair) {
                auto* data = stanza.add_app_data();
                data->set_key("key" + std::to_string(pair));
                data->set_value("value of pair " + std::to_string(pair) + " in message " + std::to_string(i));
            }
            foundation::Data wire = DorevSerialize(stanza);
            work->buffer.insert(work->buffer.end(), wire.begin(), wire.end());
            work->frames.push_back(8);
            for (uint32_t length = uint32_t(wire.size());; length >>= 7) {
                work->frames.push_back(length >= 0x80 ? uint8_t(length | 0x80) : uint8_t(length));
                if (length < 0x80) break;
            }
            work->frames.insert(work->frames.end(), wire.begin(), wire.end());
            work->messages.push_back(std::move(wire));
        }
        return work;
    }();
    return *made;
}

struct ParsingDelegate : VEDMessagingSecureSocketDelegate {
    DorevDataMessageStanza stanza;
    int parsed = 0;
    bool connected = false;
    void secureSocket(VEDMessagingSecureSocket&, const foundation::Data& data, int8_t) override {
        parsed += DorevParse(stanza, data) ? 1 : 0;
    }
    void secureSocket(VEDMessagingSecureSocket&, int8_t, const std::string&) override {}
    void secureSocketDidConnect(VEDMessagingSecureSocket&) override { connected = true; }
    void didDisconnectWithSecureSocket(VEDMessagingSecureSocket&) override {}
};

void BM_Frames(benchmark::State& state) {
    const Workload& work = workload();
    auto pair = foundation::MemoryStreamPair::create();
    const foundation::ScopedOverride provider(foundation::Stream::pairProviderForTesting(),
                                              foundation::MemoryStreamPair::providerFor(pair));
    auto delegate = std::make_shared<ParsingDelegate>();
    auto socket = std::make_shared<VEDMessagingSecureSocket>();
    socket->setDelegate(delegate);
    auto& loop = foundation::RunLoop::main();
    socket->connectToHost("bench.test", 5228, &loop);
    if (!loop.runUntil([&] { return delegate->connected; }, 5)) state.SkipWithError("the memory pair did not open");
    pair->feed(foundation::Data{40});
    const auto input = pair->inputStream();
    for (auto _ : state) {
        delegate->parsed = 0;
        // As a TLS stream hands out at most one record per read, the peer's bytes come
        // 16 KiB at a time, each chunk read before the next arrives. The socket gets each
        // chunk's bytes-available event straight, so the figure is the reading and parsing,
        // not the run loop's passes.
        for (size_t offset = 0; offset < work.frames.size(); offset += kChunk) {
            pair->feed(work.frames.data() + offset, std::min(kChunk, work.frames.size() - offset));
            socket->stream(*input, foundation::StreamEventHasBytesAvailable);
        }
        loop.runFor(0);  // the bytes-available events the feeds queued find nothing left to read
        if (delegate->parsed != kMessages) {
            state.SkipWithError("not every frame was parsed");
            break;
        }
    }
    socket->setDelegate({});
}

void BM_LibProtobuf(benchmark::State& state) {
    const Workload& work = workload();
    DorevDataMessageStanza stanza;
    for (auto _ : state) {
        int parsed = 0;
        size_t offset = 0;
        for (const auto& message : work.messages) {
            parsed += DorevParse(stanza, work.buffer.data() + offset, message.size()) ? 1 : 0;
            offset += message.size();
        }
        if (parsed != kMessages) state.SkipWithError("not every message was parsed");
    }
}

BENCHMARK(BM_Frames)->Unit(benchmark::kMillisecond)->Repetitions(9);
BENCHMARK(BM_LibProtobuf)->Unit(benchmark::kMillisecond)->Repetitions(9);

const vedbench::Ratio framesAgainstLibprotobuf("frames/libprotobuf", "BM_Frames", "BM_LibProtobuf", 1.5);

}  // namespace
