#pragma once
// The base of the messaging tests: a fresh container and virtual clock (AppFixture), the
// core logger at the debug level with its lines captured, and helpers for a secure socket
// over a memory stream pair that the test plays the peer of (installed as the stream-pair
// provider for the test).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Messaging/VEDMessagingSecureSocket.h"
#include "platform/foundation/MemoryStreamPair.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Stream.h"
#include "platform/utilities/Logger.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest::messaging {

// What a socket told its delegate, in order; `onFrame` and `onSent` may act inside the callbacks.
struct RecordingSocketDelegate : VEDMessagingSecureSocketDelegate {
    struct Frame {
        int8_t tag;
        foundation::Data data;
        bool operator==(const Frame&) const = default;
    };
    std::vector<std::string> calls;  // "frame", "sent", "connect", "disconnect"
    std::vector<Frame> frames;
    std::vector<std::pair<int8_t, std::string>> sent;
    std::function<void(VEDMessagingSecureSocket&, const Frame&)> onFrame;
    std::function<void(VEDMessagingSecureSocket&)> onSent;

    void secureSocket(VEDMessagingSecureSocket& socket, const foundation::Data& data, int8_t tag) override {
        calls.push_back("frame");
        frames.push_back({tag, data});
        if (onFrame) onFrame(socket, frames.back());
    }
    void secureSocket(VEDMessagingSecureSocket& socket, int8_t tag, const std::string& rmqId) override {
        calls.push_back("sent");
        sent.emplace_back(tag, rmqId);
        if (onSent) onSent(socket);
    }
    void secureSocketDidConnect(VEDMessagingSecureSocket&) override { calls.push_back("connect"); }
    void didDisconnectWithSecureSocket(VEDMessagingSecureSocket&) override { calls.push_back("disconnect"); }
    size_t count(const std::string& call) const { return size_t(std::count(calls.begin(), calls.end(), call)); }
};

class MessagingFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        VEDSetLoggerLevel(VEDLoggerLevelDebug);
    }
    void TearDown() override {
        if (delegate_) {
            delegate_->onFrame = nullptr;  // they refer to the finished test's locals
            delegate_->onSent = nullptr;
        }
        if (socket_) socket_->setDelegate({});
        socket_.reset();
        AppFixture::TearDown();
    }

    // A socket connecting over a fresh memory pair (pair_), opened by the next pump.
    void connectOverMemory() {
        pair_ = foundation::MemoryStreamPair::create();
        providePairs(foundation::MemoryStreamPair::providerFor(pair_));
        makeSocket();
        socket_->connectToHost("mtalk.test", 5228, &foundation::RunLoop::main());
    }
    // Streams to any host come from `provider` for the rest of the test.
    void providePairs(foundation::Stream::PairProvider provider) {
        pairProvider_.emplace(foundation::Stream::pairProviderForTesting(), std::move(provider));
    }
    void makeSocket() {
        socket_ = std::make_shared<VEDMessagingSecureSocket>();
        delegate_ = std::make_shared<RecordingSocketDelegate>();
        socket_->setDelegate(delegate_);
    }
    // Pumps until the condition holds; the clock moves once the process has settled, by no more than `seconds`.
    bool pumpUntil(const std::function<bool()>& condition, double seconds = vedtest::kHangSeconds) {
        return foundation::RunLoop::main().runUntil(condition, seconds);
    }
    void pump() { foundation::RunLoop::main().runFor(0); }
    // Pumps without moving the clock until the condition holds, for up to the hang's bound of real time: for an
    // answer on its way over a real socket, whose bytes no pending work covers while the kernel holds them (a
    // pump that moved the clock meanwhile would find the process settled and time out in no time at all).
    bool pumpInRealTimeUntil(const std::function<bool()>& condition) {
        return vedtest::waitUntil([&] {
            pump();
            return condition();
        });
    }

    std::vector<std::string> messagesWithCode(const std::string& code) const {
        std::vector<std::string> messages;
        for (const auto& entry : log_.entriesWithCode(code)) messages.push_back(entry.message);
        return messages;
    }
    // The message codes logged so far, in order.
    std::vector<std::string> codes() const {
        std::vector<std::string> all;
        for (const auto& entry : log_.entries()) all.push_back(entry.messageCode);
        return all;
    }

    utilities::LoggerCapture log_;
    std::shared_ptr<foundation::MemoryStreamPair> pair_;
    std::shared_ptr<VEDMessagingSecureSocket> socket_;
    std::shared_ptr<RecordingSocketDelegate> delegate_;
    std::optional<foundation::ScopedOverride<foundation::Stream::PairProvider>> pairProvider_;
};

// A frame of the wire format: the tag byte, the length varint, the message.
inline foundation::Data frame(uint8_t tag, const foundation::Data& message) {
    foundation::Data bytes{tag};
    uint32_t length = uint32_t(message.size());
    do {
        uint8_t group = length & 0x7f;
        length >>= 7;
        bytes.push_back(length ? uint8_t(group | 0x80) : group);
    } while (length);
    bytes.insert(bytes.end(), message.begin(), message.end());
    return bytes;
}

inline foundation::Data bytesOf(std::string_view text) { return foundation::Data(text.begin(), text.end()); }

}  // namespace vedtest::messaging
