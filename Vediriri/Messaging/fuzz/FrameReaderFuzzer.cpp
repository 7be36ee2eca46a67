// Feeds arbitrary bytes to the secure socket's frame reader as a peer would send them,
// over a memory stream pair: the first byte says where the rest is cut into two reads.
// Every delivered frame is parsed as the message its tag names. Nothing may crash, and
// the reader may never keep more than its buffer.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingSecureSocket.h"
#include "platform/foundation/MemoryStreamPair.h"
#include "platform/foundation/RunLoop.h"
#include "testing/Patience.h"

namespace {

struct ParsingDelegate : VEDMessagingSecureSocketDelegate {
    bool connected = false;
    void secureSocket(VEDMessagingSecureSocket&, const foundation::Data& data, int8_t tag) override {
        if (tag < 0) std::abort();  // corrupt tags never reach the delegate
        if (const auto* prototype = VEDMessagingGetClassForTag(tag)) {
            std::unique_ptr<google::protobuf::Message> message(prototype->New());
            (void)DorevParse(*message, data);
        }
    }
    void secureSocket(VEDMessagingSecureSocket&, int8_t, const std::string&) override {}
    void secureSocketDidConnect(VEDMessagingSecureSocket&) override { connected = true; }
    void didDisconnectWithSecureSocket(VEDMessagingSecureSocket&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto pair = foundation::MemoryStreamPair::create();
    const foundation::ScopedOverride provider(foundation::Stream::pairProviderForTesting(),
                                              foundation::MemoryStreamPair::providerFor(pair));
    auto delegate = std::make_shared<ParsingDelegate>();
    auto socket = std::make_shared<VEDMessagingSecureSocket>();
    socket->setDelegate(delegate);
    socket->connectToHost("fuzz.test", 5228, &foundation::RunLoop::main());
    if (!foundation::RunLoop::main().runUntil([&] { return delegate->connected; }, vedtest::kHangSeconds)) std::abort();

    const size_t cut = 1 + (size > 1 ? data[0] % (size - 1) : 0);
    pair->feed(data + 1, cut - 1);
    socket->stream(*pair->inputStream(), foundation::StreamEventHasBytesAvailable);
    pair->feed(data + cut, size - cut);
    if (socket->inStreamForTesting()) socket->stream(*pair->inputStream(), foundation::StreamEventHasBytesAvailable);
    if (socket->inputBufferLengthForTesting() > socket->inputBufferCapacityForTesting()) std::abort();
    socket->setDelegate({});
    return 0;
}
