#pragma once
// VEDMessagingSecureSocket: the persistent connection's byte streams. It opens a TLS
// stream pair to a host and port on a run loop, writes the protocol version byte 40 once,
// checks the peer's, cuts incoming bytes into frames (a tag byte below 128, a varint
// length, the message) for its delegate, and writes queued packets as frames.
//
// Lifecycle: not open → opening (connectToHost) → open (both streams opened) → closing →
// closed (disconnect). One socket serves one connection attempt; nothing leads back to not
// open. A socket whose stream pair could not be made stays opening without streams.
//
// Threads: everything happens on the thread of the run loop given to connectToHost (the
// main one): stream events, reading, writing and every delegate callback, which run inside
// the event handling. sendData and disconnect are called on that thread too. No lock.
//
// Ownership: make sockets with std::make_shared. The delegate is held weakly and kept
// alive for each callback; the socket keeps itself alive while it runs a callback or a
// public operation, so a delegate may disconnect it or drop its last reference to it in
// any callback. Destroying the socket disconnects it first (the delegate hears of it, so
// an owner that does not want to clears the delegate before).
//
// Failing to open: a stream error before both streams opened (nothing listens, or the peer
// answers without TLS) logs 15017 as a warning, with the host, the port and the stream's error
// (for a failed handshake, the first bytes the peer sent, escaped), then disconnects; a stream
// error once open logs 15007 (debug) and disconnects.
//
// Reading: the first byte must be 40, else 15010 and a disconnection. The read buffer
// starts at 16,384 bytes and grows by 16,384 whenever a read fills it, up to 1,048,576; a
// read that fills it at that size disconnects (15013). Every complete frame of a read is
// delivered within that read's event, in order; a frame is delivered once, when its last
// byte has arrived. A tag byte of 128 or more or a negative length is corrupt data (15015)
// and disconnects. Frames of any tag below 128 reach the delegate.
//
// Writing: the byte 40 goes out exactly once, before any frame byte: a stream that does
// not take it gets it again at its next space event. Packets wait in an unbounded queue
// while the stream has no space and go out in order; each is reported to the delegate once
// its last byte is written. A frame whose write was cut short is finished at the next
// space event.
//
// Misuse by the owner raises foundation::Exception (NSInternalInconsistencyException):
// connecting without a host ("Invalid host") or run loop ("Invalid runloop"), or twice
// ("Socket is already connected"). The socket's own invariants are programming checks
// (platform/dispatch/ProgrammingCheck.h): reading only when open ("Socket should be
// open"), writing only when open ("Invalid socket state"), opening a stream not yet open
// ("Stream already open"), and the read buffer's bounds.

#include <cstdint>
#include <memory>
#include <string>

#include "Vediriri/Messaging/VEDMessagingPacketQueue.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/Value.h"

namespace foundation {
class RunLoop;
}

class VEDMessagingSecureSocket;

// All operations run on the socket's run-loop thread.
class VEDMessagingSecureSocketDelegate {
public:
    virtual ~VEDMessagingSecureSocketDelegate() = default;
    // Once per complete incoming frame, in arrival order.
    virtual void secureSocket(VEDMessagingSecureSocket& socket, const foundation::Data& data, int8_t tag) = 0;
    // Once per outgoing frame, after its last byte was written; an empty rmqId for a
    // packet without a persistent ID.
    virtual void secureSocket(VEDMessagingSecureSocket& socket, int8_t tag, const std::string& rmqId) = 0;
    // Both streams have opened.
    virtual void secureSocketDidConnect(VEDMessagingSecureSocket& socket) = 0;
    // At the end of every disconnection that closed a stream.
    virtual void didDisconnectWithSecureSocket(VEDMessagingSecureSocket& socket) = 0;
};

enum VEDMessagingSecureSocketState : uint64_t {
    kVEDMessagingSecureSocketStateNotOpen = 0,
    kVEDMessagingSecureSocketStateOpening = 1,
    kVEDMessagingSecureSocketStateOpen = 2,
    kVEDMessagingSecureSocketStateClosing = 3,
    kVEDMessagingSecureSocketStateClosed = 4,
};

class VEDMessagingSecureSocket : public foundation::StreamDelegate,
                                 public std::enable_shared_from_this<VEDMessagingSecureSocket> {
public:
    static constexpr size_t kInitialInputBufferSize = 16384;
    static constexpr size_t kInputBufferGrowth = 16384;
    static constexpr size_t kMaxInputBufferSize = 1048576;
    static constexpr uint8_t kVersion = 40;

    enum ReadResult : unsigned { kIncomplete = 1, kCorrupted = 2, kFrameDelivered = 3 };

    VEDMessagingSecureSocket();
    ~VEDMessagingSecureSocket() override;
    VEDMessagingSecureSocket(const VEDMessagingSecureSocket&) = delete;
    VEDMessagingSecureSocket& operator=(const VEDMessagingSecureSocket&) = delete;

    void connectToHost(const std::string& host, uint64_t port, foundation::RunLoop* runLoop);
    void disconnect();
    void sendData(foundation::Data data, int8_t tag, std::string rmqId);

    void stream(foundation::Stream& aStream, foundation::StreamEvent eventCode) override;

    VEDMessagingSecureSocketState state() const { return state_; }
    std::shared_ptr<VEDMessagingSecureSocketDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VEDMessagingSecureSocketDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<foundation::InputStream>& inStreamForTesting() const { return inStream_; }
    // The read buffer's capacity and the bytes in it not yet consumed.
    size_t inputBufferCapacityForTesting() const { return inputBuffer_.size(); }
    uint64_t inputBufferLengthForTesting() const { return inputBufferLength_; }
    const VEDMessagingPacketQueue& packetQueueForTesting() const { return packetQueue_; }

    // Reads and delivers what is available; false means the connection must be dropped.
    [[nodiscard]] bool performRead();
    // Delivers the first frame of the unconsumed bytes, telling how many it consumed.
    ReadResult processCurrentInputBuffer(const uint8_t* bytes, uint64_t length, uint64_t* outOffset);
    // Writes the version byte and queued frames while the stream takes them.
    void performWrite();

private:
    void openStream(const std::shared_ptr<foundation::Stream>& stream);
    void closeStream(const std::shared_ptr<foundation::Stream>& stream);
    const char* nameOfStream(const foundation::Stream& stream) const;

    VEDMessagingSecureSocketState state_ = kVEDMessagingSecureSocketStateNotOpen;
    std::shared_ptr<foundation::InputStream> inStream_;
    std::shared_ptr<foundation::OutputStream> outStream_;
    foundation::Data inputBuffer_;
    uint64_t inputBufferLength_ = 0;
    foundation::Data outputBuffer_;
    uint64_t outputBufferLength_ = 0;
    VEDMessagingPacketQueue packetQueue_;
    bool isVersionSent_ = false;
    bool isVersionReceived_ = false;
    bool isInStreamOpen_ = false;
    bool isOutStreamOpen_ = false;
    foundation::RunLoop* runLoop_ = nullptr;
    std::string host_;
    uint64_t port_ = 0;
    std::string currentRmqIdBeingSent_;
    int8_t currentProtoTypeBeingSent_ = int8_t(255);
    std::weak_ptr<VEDMessagingSecureSocketDelegate> delegate_;
};
