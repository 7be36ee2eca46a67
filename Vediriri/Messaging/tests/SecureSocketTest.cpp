// The secure socket over a memory stream pair: the test plays the service.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/Exception.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;

// Checks how a socket frames, buffers and reports traffic when its streams are under the test's
// control. Incoming bytes enter through pair_, either by deliver, which hands the socket one event
// directly, or by way of the run loop with pump and pumpUntil. Results are read from the recording
// delegate, the log codes and the bytes taken from the pair. On the wire, a version byte 40 goes
// once in each direction, followed by frames of a tag byte, a varint length and the message. A
// test must get past the connect report and the peer's version byte, normally through openSocket,
// before bytes count as frames.
class SecureSocketTest : public MessagingFixture {
protected:
    // A socket whose streams have opened, with the peer's version byte read already when
    // `versionReceived`.
    void openSocket(bool versionReceived = true) {
        connectOverMemory();
        // The connect report arrives through the run loop, so it has to be pumped for. A failed
        // ASSERT returns from this helper only; the calling test carries on.
        ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }));
        if (versionReceived) deliver(Data{40});
    }
    // Feeds bytes and lets the socket handle exactly one bytes-available event for them.
    void deliver(const Data& bytes) {
        pair_->feed(bytes);
        // Calling the handler directly lets a test check the outcome at once, without pumping, and
        // ties it to a single read event.
        socket_->stream(*pair_->inputStream(), foundation::StreamEventHasBytesAvailable);
    }
    static Data join(std::initializer_list<Data> parts) {
        Data all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }
};

TEST_F(SecureSocketTest, AFirstByteOtherThanTheVersionDisconnectsOnce) {
    openSocket(false);
    // After the wrong version, the two zeros would read as a complete empty frame with tag 0, so
    // the empty frame list below shows that parsing stopped at the first byte.
    deliver(Data{39, 0, 0});
    EXPECT_EQ(messagesWithCode("I-RAZ015010"),
              std::vector<std::string>{"Version do not match. Received 39, Expecting 40"});
    EXPECT_TRUE(log_.containsCode("I-RAZ015004"));
    EXPECT_EQ(delegate_->count("disconnect"), 1u);
    EXPECT_EQ(socket_->state(), kVEDMessagingSecureSocketStateClosed);
    EXPECT_TRUE(delegate_->frames.empty());
}

TEST_F(SecureSocketTest, EveryCompleteFrameOfOneReadIsDeliveredInOrderWithinThatEvent) {
    openSocket(false);
    // The version byte arrives together with the frames; tags without a message kind pass too.
    deliver(
        join({Data{40}, frame(8, bytesOf("first")), frame(4, {}), frame(5, bytesOf("x")), frame(127, bytesOf("y"))}));
    using Frame = RecordingSocketDelegate::Frame;
    EXPECT_EQ(delegate_->frames,
              (std::vector<Frame>{{8, bytesOf("first")}, {4, {}}, {5, bytesOf("x")}, {127, bytesOf("y")}}));
    EXPECT_EQ(socket_->inputBufferLengthForTesting(), 0u);
    EXPECT_EQ(delegate_->count("disconnect"), 0u);
}

TEST_F(SecureSocketTest, AFrameSplitAnywhereIsDeliveredOnceWhenItsLastByteArrives) {
    openSocket();
    const Data whole = frame(6, Data(200, 0xab));  // a two-byte length varint
    // Offsets run from 1 to 202: the frame is one tag byte, two length bytes (200 encodes as 0xC8
    // 0x01) and 200 message bytes. One socket serves every round, so a byte left over from one
    // split would spoil the next.
    for (size_t offset = 1; offset < whole.size(); ++offset) {
        SCOPED_TRACE(offset);
        log_.clear();
        delegate_->frames.clear();
        deliver(Data(whole.begin(), whole.begin() + long(offset)));
        EXPECT_TRUE(delegate_->frames.empty());
        // With the header complete, the socket says what it waits for.
        const bool headerComplete = offset >= 3;
        // The two numbers count different things: the buffered length includes the three header
        // bytes, the expected length is the message alone. At offset 3 the log reads 3 and 200.
        EXPECT_EQ(messagesWithCode("I-RAZ015016"),
                  headerComplete
                      ? std::vector<std::string>{foundation::format(
                            "Incomplete data, buffered data length %ld, expected length %d", long(offset), 200)}
                      : std::vector<std::string>{});
        deliver(Data(whole.begin() + long(offset), whole.end()));
        ASSERT_EQ(delegate_->frames.size(), 1u);
        EXPECT_EQ(delegate_->frames[0].data, Data(200, 0xab));
        EXPECT_EQ(socket_->inputBufferLengthForTesting(), 0u);
    }
}

TEST_F(SecureSocketTest, CorruptHeadersDisconnect) {
    // In the first case the length 1 and its one byte are well formed, so only the tag is at
    // fault; 127, the largest signed byte, is accepted elsewhere. In the second, four 0x80 bytes
    // add nothing and 0x08 lands at bit 28, giving 2147483648, which is negative as a signed
    // 32-bit value.
    const std::pair<const char*, Data> cases[] = {
        {"tag byte 200", Data{200, 1, 0}},
        {"negative length", Data{8, 0x80, 0x80, 0x80, 0x80, 0x08, 1, 2}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        log_.clear();
        // Reopening gives every case its own connection; the expected count of one disconnect per
        // case relies on the delegate's record starting afresh.
        openSocket();
        deliver(bytes);
        EXPECT_TRUE(log_.containsCode("I-RAZ015015"));
        EXPECT_EQ(messagesWithCode("I-RAZ015015"), std::vector<std::string>{"Buffer data corrupted."});
        EXPECT_EQ(delegate_->count("disconnect"), 1u);
        EXPECT_TRUE(delegate_->frames.empty());
    }
}

TEST_F(SecureSocketTest, ALengthThatNeverEndsPilesUpToTheOneMegabyteCapAndDisconnects) {
    openSocket();
    // Every 0x80 has its continuation bit set, so the length after tag 1 stays unfinished. With
    // the tag, the input is one byte longer than the cap.
    deliver(join({Data{1}, Data(1 << 20, 0x80)}));
    // 1 MiB holds 64 blocks of 16 KiB and the buffer starts with one, which leaves 63 growth
    // steps.
    EXPECT_EQ(log_.entriesWithCode("I-RAZ015014").size(), 63u) << "the buffer grows from 16 KiB to 1 MiB";
    EXPECT_EQ(messagesWithCode("I-RAZ015013"), std::vector<std::string>{"Input buffer exceed 1M, disconnect socket"});
    EXPECT_TRUE(log_.containsCode("I-RAZ015004"));
    EXPECT_EQ(delegate_->count("disconnect"), 1u);
    EXPECT_TRUE(delegate_->frames.empty());
}

TEST_F(SecureSocketTest, AFrameFillingTheWholeMegabyteIsNeverDeliveredOneByteLessIs) {
    // Tag byte and three length bytes before the message.
    for (auto [total, delivered] : {std::pair<size_t, bool>{(1 << 20) - 1, true}, {1 << 20, false}}) {
        SCOPED_TRACE(total);
        log_.clear();
        openSocket();
        // Subtracting the four header bytes makes the whole frame exactly total bytes long.
        // Lengths from 16384 to 2097151 take three varint bytes, and both messages fall in that
        // range.
        deliver(frame(8, Data(total - 4, 7)));
        EXPECT_EQ(delegate_->frames.size(), delivered ? 1u : 0u);
        EXPECT_EQ(log_.containsCode("I-RAZ015013"), !delivered);
        EXPECT_EQ(delegate_->count("disconnect"), delivered ? 0u : 1u);
        // Both cases end with the buffer at its maximum, so what decides is whether it is
        // completely full: 1048575 bytes still pass, 1048576 disconnect even though the frame is
        // complete.
        EXPECT_EQ(socket_->inputBufferCapacityForTesting(), size_t(1 << 20));
    }
}

TEST_F(SecureSocketTest, PacketsWaitingForSpaceGoOutInOrderAfterOneVersionByteEachReported) {
    connectOverMemory();
    // Capacity is closed before the connection opens, so that even the version byte has to wait.
    pair_->setWriteCapacity(0);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }));
    pump();
    socket_->sendData(bytesOf("a"), 8, "7");
    socket_->sendData(bytesOf("bc"), 7, "");
    socket_->sendData({}, 0, "8");
    pump();
    EXPECT_TRUE(delegate_->sent.empty());
    EXPECT_EQ(socket_->packetQueueForTesting().count(), 3u);

    pair_->setWriteCapacity(SIZE_MAX);
    ASSERT_TRUE(pumpUntil([&] { return delegate_->sent.size() == 3; }));
    // A packet with an empty id and one with no data are reported like the others, in sending
    // order.
    EXPECT_EQ(delegate_->sent, (std::vector<std::pair<int8_t, std::string>>{{8, "7"}, {7, ""}, {0, "8"}}));
    // Taking the written bytes also empties the pair, so the check after the next send sees that
    // frame alone.
    EXPECT_EQ(pair_->takeWritten(), join({Data{40}, frame(8, bytesOf("a")), frame(7, bytesOf("bc")), frame(0, {})}));

    // With space available the frame is written during the call itself, so no pump is needed
    // before looking.
    socket_->sendData(bytesOf("d"), 8, "9");
    EXPECT_EQ(pair_->takeWritten(), frame(8, bytesOf("d"))) << "the version byte goes out once";
}

TEST_F(SecureSocketTest, AFrameCutShortIsFinishedAtTheNextSpaceEvents) {
    connectOverMemory();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("connect") == 1; }));
    pump();
    // The version byte went out in the pump above and still occupies one of the five places. The
    // frame has 12 bytes (tag, length, ten of message), so it leaves in pieces of 4, 5 and 3.
    pair_->setWriteCapacity(5);
    socket_->sendData(Data(10, 3), 8, "42");
    EXPECT_TRUE(socket_->packetQueueForTesting().isEmpty()) << "the frame is in progress, the queue empty";
    Data written;
    // Two rounds suffice: the second pump writes the last three bytes and reports the packet. The
    // bound of five keeps a stalled socket from looping forever.
    for (int round = 0; round < 5 && delegate_->sent.empty(); ++round) {
        Data taken = pair_->takeWritten();  // makes room: a space event follows
        EXPECT_EQ(taken.size(), 5u);
        written.insert(written.end(), taken.begin(), taken.end());
        pump();
    }
    // The final piece is shorter than five bytes, so it is collected here, outside the size check
    // in the loop.
    Data rest = pair_->takeWritten();
    written.insert(written.end(), rest.begin(), rest.end());
    EXPECT_EQ(written, join({Data{40}, frame(8, Data(10, 3))}));
    EXPECT_EQ(delegate_->sent, (std::vector<std::pair<int8_t, std::string>>{{8, "42"}}));
}

TEST_F(SecureSocketTest, ASecondDisconnectOnlyLogs) {
    openSocket();
    socket_->disconnect();
    EXPECT_EQ(delegate_->count("disconnect"), 1u);
    EXPECT_FALSE(socket_->inStreamForTesting());
    socket_->disconnect();
    EXPECT_EQ(delegate_->count("disconnect"), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ015002"), std::vector<std::string>{"The socket is not open or already closed."});
}

TEST_F(SecureSocketTest, ADelegateThatDisconnectsAndDropsTheSocketMidDeliveryGetsTheFramesAlreadyRead) {
    openSocket();
    // The frame is already recorded when this runs, so a size of 1 means the first frame. Later
    // frames skip the branch, which matters because socket_ is empty by then.
    delegate_->onFrame = [&](VEDMessagingSecureSocket& socket, const RecordingSocketDelegate::Frame&) {
        if (delegate_->frames.size() == 1) {
            socket.disconnect();
            socket_.reset();  // the last owner lets go inside the callback
        }
    };
    // The run loop brings this event instead of deliver, which would go through the very pointer
    // the callback resets.
    pair_->feed(join({frame(8, bytesOf("1")), frame(8, bytesOf("2")), frame(8, bytesOf("3"))}));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->frames.size() == 3; }));
    // The disconnect is reported from inside the first frame's callback, hence its place before
    // the other two frames of the same read.
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"connect", "frame", "disconnect", "frame", "frame"}));
    // Bytes that arrive after the disconnect must not reach the delegate, unlike those read before
    // it.
    pair_->feed(frame(8, bytesOf("4")));
    pump();
    EXPECT_EQ(delegate_->frames.size(), 3u);
}

TEST_F(SecureSocketTest, EndAndErrorOfAStreamDisconnectWithTheStreamsName) {
    openSocket();
    pair_->feedEnd();
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    EXPECT_EQ(messagesWithCode("I-RAZ015005"), std::vector<std::string>{"Input stream end encountered"});

    log_.clear();
    openSocket();
    pair_->fail(foundation::Error("test", 1));
    ASSERT_TRUE(pumpUntil([&] { return delegate_->count("disconnect") == 1; }));
    EXPECT_EQ(messagesWithCode("I-RAZ015007"), std::vector<std::string>{"Input stream error occurred"});
}

TEST_F(SecureSocketTest, ConnectingWithoutStreamsStaysOpeningAndMisuseRaises) {
    // This provider leaves both out pointers untouched, so the socket gets no streams to open.
    providePairs([](const std::string&, long, std::shared_ptr<foundation::InputStream>*,
                    std::shared_ptr<foundation::OutputStream>*) {});
    makeSocket();
    socket_->connectToHost("mtalk.test", 5228, &foundation::RunLoop::main());
    EXPECT_EQ(messagesWithCode("I-RAZ015001"), std::vector<std::string>{"Failed to initialize socket."});
    EXPECT_EQ(socket_->state(), kVEDMessagingSecureSocketStateOpening);
    // A socket that never got past opening counts as not open: the call only logs, and the
    // delegate hears nothing.
    socket_->disconnect();
    EXPECT_TRUE(log_.containsCode("I-RAZ015002"));
    EXPECT_EQ(delegate_->count("disconnect"), 0u);
    EXPECT_THROW(socket_->connectToHost("mtalk.test", 5228, &foundation::RunLoop::main()), foundation::Exception);
    // A fresh socket is used so that the empty host alone raises, not a repeated connect as in the
    // check above.
    EXPECT_THROW(VEDMessagingSecureSocket().connectToHost("", 5228, &foundation::RunLoop::main()),
                 foundation::Exception);
}

}  // namespace
}  // namespace vedtest::messaging
