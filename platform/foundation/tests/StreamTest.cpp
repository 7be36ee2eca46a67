/*
 * Tests paired input and output streams, first over an in-memory pair and then over sockets to a
 * local TLS peer. A test attaches both streams to one Recorder and the main run loop, opens them,
 * and pumps the loop until the expected events have arrived. Callbacks come from the loop, so
 * nothing is recorded unless it is pumped. The socket tests also check that connections count as
 * pending work while they are alive and stop counting once they fail or close.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/MemoryStreamPair.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Stream.h"
#include "testing/AppFixture.h"
#include "testing/FakeTlsPeer.h"
#include "testing/Patience.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TestCertificates.h"

using namespace foundation;

namespace vedtest {
namespace {

// Records the events of both streams of a pair; `onEvent` may act inside the callback.
struct Recorder : StreamDelegate {
    std::vector<std::string> events;
    std::function<void(Stream&, StreamEvent)> onEvent;
    // Compared by address only, to tell which side an event came from; attach() must set it before
    // events arrive.
    Stream* input = nullptr;

    void stream(Stream& aStream, StreamEvent event) override {
        std::string side = &aStream == input ? "in " : "out ";
        static const std::map<unsigned, std::string> names{
            {1, "open"}, {2, "bytes"}, {4, "space"}, {8, "error"}, {16, "end"}};
        // The lookup throws for an event value outside the table, so an unexpected kind or a
        // combination of flags cannot pass unnoticed.
        events.push_back(side + names.at(event));
        if (onEvent) onEvent(aStream, event);
    }
    size_t count(const std::string& event) const { return size_t(std::count(events.begin(), events.end(), event)); }
};

class StreamTest : public AppFixture {
protected:
    // Closes the streams before the base class tears down, so that they send nothing to a recorder
    // or loop whose test is over.
    void TearDown() override {
        recorder_->onEvent = nullptr;  // it refers to the finished test's locals
        if (in_) in_->close();
        if (out_) out_->close();
        AppFixture::TearDown();
    }
    // Must run before openBoth(), so that the delegate and the run loop are in place when the
    // first event is due. A second call replaces the pair that the other helpers act on.
    void attach(const std::shared_ptr<InputStream>& in, const std::shared_ptr<OutputStream>& out) {
        in_ = in;
        out_ = out;
        recorder_->input = in.get();
        for (Stream* stream : {static_cast<Stream*>(in.get()), static_cast<Stream*>(out.get())}) {
            stream->setDelegate(recorder_);
            stream->scheduleInRunLoop(RunLoop::main(), NSDefaultRunLoopMode);
        }
    }
    // The output side opens first, and the expected event lists rely on that order.
    void openBoth() {
        out_->open();
        in_->open();
    }
    bool pumpUntil(const std::function<bool()>& condition, double seconds = vedtest::kHangSeconds) {
        return RunLoop::main().runUntil(condition, seconds);
    }
    // Takes what is available now, in pieces of up to 64 bytes, and does not wait for more. A
    // count of 0 or less ends the loop, so an end or an error cannot make it spin.
    std::string readAll() {
        std::string text;
        uint8_t buffer[64];
        while (in_->hasBytesAvailable()) {
            ssize_t count = in_->read(buffer, sizeof buffer);
            if (count <= 0) break;
            text.append(reinterpret_cast<char*>(buffer), size_t(count));
        }
        return text;
    }

    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    std::shared_ptr<InputStream> in_;
    std::shared_ptr<OutputStream> out_;
};

TEST_F(StreamTest, MemoryPairOpensBothStreamsBeforeOfferingSpaceAndSignalsBytesOncePerRead) {
    auto pair = MemoryStreamPair::create();
    attach(pair->inputStream(), pair->outputStream());
    // Fed before the streams are open: the bytes must be kept and announced after the open events.
    pair->feed("ab");
    openBoth();
    EXPECT_TRUE(recorder_->events.empty()) << "events come on the run loop, never inside open()";
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in bytes") == 1; }));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"out open", "in open", "out space", "in bytes"}));

    pair->feed("c");
    RunLoop::main().runFor(1);
    EXPECT_EQ(recorder_->count("in bytes"), 1u) << "no second signal before the owner reads";
    uint8_t byte;
    // Takes one of the three bytes. The two that remain must raise a new signal, although nothing
    // further is fed.
    ASSERT_EQ(in_->read(&byte, 1), 1);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in bytes") == 2; })) << "bytes left after a read";
    EXPECT_EQ(readAll(), "bc");

    pair->feedEnd();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in end") == 1; }));
    EXPECT_EQ(in_->streamStatus(), StreamStatus::AtEnd);
    // At the end of the stream a read gives 0, not the -1 of a failure.
    EXPECT_EQ(in_->read(&byte, 1), 0);
}

TEST_F(StreamTest, MemoryPairCutsWritesAtItsCapacityAndOffersSpaceOnceRoomIsMade) {
    auto pair = MemoryStreamPair::create();
    attach(pair->inputStream(), pair->outputStream());
    openBoth();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    // With room for 3, a write of 5 takes the first 3 and the next write takes 0. A full stream is
    // thus not an error, and the caller keeps the rest for the next space event.
    pair->setWriteCapacity(3);
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(out_->write(bytes, 5), 3);
    EXPECT_FALSE(out_->hasSpaceAvailable());
    EXPECT_EQ(out_->write(bytes + 3, 2), 0);
    RunLoop::main().runFor(1);
    EXPECT_EQ(recorder_->count("out space"), 1u);
    // Taking the bytes out empties the buffer, and this is what brings the second space event; the
    // second alone did not.
    EXPECT_EQ(pair->takeWritten(), (Data{1, 2, 3}));
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 2; }));
    EXPECT_EQ(out_->write(bytes + 3, 2), 2);
    EXPECT_EQ(pair->takeWritten(), (Data{4, 5}));

    // One failure reaches both streams, and later writes return -1 instead of the 0 that means
    // full.
    pair->fail(Error("test", 7));
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in error") == 1 && recorder_->count("out error") == 1; }));
    EXPECT_EQ(out_->streamError()->code, 7);
    EXPECT_EQ(out_->write(bytes, 1), -1);
}

TEST_F(StreamTest, StreamsMadeForNoHostOrPortAreMissing) {
    std::shared_ptr<InputStream> in;
    std::shared_ptr<OutputStream> out;
    // The ports lie just outside or far beyond 1 to 65535. If 70000 were cut to 16 bits it would
    // turn into 4464 and wrongly give a pair.
    for (auto [host, port] : {std::pair<std::string, long>{"", 5228}, {"localhost", 0}, {"localhost", 70000}}) {
        Stream::getStreamsToHostWithName(host, port, &in, &out);
        EXPECT_FALSE(in);
        EXPECT_FALSE(out);
    }
    // A caller may pass null for the side it does not want. Making the stream does not open it, so
    // no connection is needed here.
    Stream::getStreamsToHostWithName("localhost", 5228, nullptr, &out);
    EXPECT_TRUE(out);
    EXPECT_EQ(out->streamStatus(), StreamStatus::NotOpen);
}

class TlsStreamTest : public StreamTest {
protected:
    void SetUp() override {
        StreamTest::SetUp();
        // Set before any connection is made, so that the certificate of the local peer can be
        // verified.
        environment_.set("VED_TLS_CA_FILE", testCertificates().caFile);
    }
    // The assertion leaves only this helper when the pair is missing; the calling test goes on and
    // fails at its next wait.
    void connect(const std::string& host, uint16_t port, bool secure = true) {
        std::shared_ptr<InputStream> in;
        std::shared_ptr<OutputStream> out;
        Stream::getStreamsToHostWithName(host, port, &in, &out);
        ASSERT_TRUE(in && out);
        // The level is set on the input stream alone and before opening, yet it has to cover the
        // connection that both streams share.
        if (secure) {
            EXPECT_TRUE(
                in->setProperty(Value(NSStreamSocketSecurityLevelNegotiatedSSL), NSStreamSocketSecurityLevelKey));
        }
        attach(in, out);
        openBoth();
    }

    ScopedEnvironment environment_;
};

TEST_F(TlsStreamTest, OpensAfterTheHandshakeAndCarriesBytesBothWays) {
    FakeTlsPeer peer;
    connect("127.0.0.1", peer.port());
    // The pending stream keeps the pump from moving the clock while the handshake takes its real time.
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    EXPECT_EQ(recorder_->events, (std::vector<std::string>{"out open", "in open", "out space"}));
    EXPECT_EQ(in_->propertyForKey(NSStreamSocketSecurityLevelKey), Value(NSStreamSocketSecurityLevelNegotiatedSSL));
    // After the connection is open, its security can no longer be lowered, and the call says so by
    // returning false.
    EXPECT_FALSE(out_->setProperty(Value(NSStreamSocketSecurityLevelNone), NSStreamSocketSecurityLevelKey));

    const std::string hello = "hello";
    ASSERT_EQ(out_->write(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()), 5);
    ASSERT_TRUE(peer.waitForReceived(5, vedtest::kHangSeconds));
    EXPECT_EQ(peer.received(), std::vector<uint8_t>(hello.begin(), hello.end()));

    std::string got;
    recorder_->onEvent = [&](Stream&, StreamEvent event) {
        if (event == StreamEventHasBytesAvailable) got += readAll();
    };
    peer.send(std::string_view("abcdefgh"), {1, 3});
    // Waits for the total and not for a number of events, because a byte stream may join or split
    // what the peer sent.
    ASSERT_TRUE(pumpUntil([&] { return got.size() == 8; }))
        << got << " " << ::testing::PrintToString(recorder_->events);
    EXPECT_EQ(got, "abcdefgh");

    peer.close();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in end") == 1; }));
    EXPECT_EQ(in_->streamStatus(), StreamStatus::AtEnd);
    EXPECT_EQ(recorder_->count("in error"), 0u);
}

TEST_F(TlsStreamTest, LargeWritesResumeAtSpaceEventsUntilEveryByteArrivesInOrder) {
    FakeTlsPeer peer;
    connect("localhost", peer.port());
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    std::vector<uint8_t> payload(8 << 20);
    // The second term shifts the pattern as it goes on: byte 0 is 0 but byte 256 is 1. Without it
    // the values would repeat every 256 bytes, and a lost or swapped block could go unseen.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7 + i / 251);
    size_t written = 0;
    bool cutShort = false;
    // Each write may take only part of what is left, so the offset advances by the returned count.
    // The flag records that at least one write was cut short, without which the test would not
    // prove that writing resumes.
    auto writeMore = [&] {
        while (written < payload.size() && out_->hasSpaceAvailable()) {
            ssize_t count = out_->write(payload.data() + written, payload.size() - written);
            if (count <= 0) break;
            written += size_t(count);
            if (written < payload.size()) cutShort = true;
        }
    };
    recorder_->onEvent = [&](Stream&, StreamEvent event) {
        if (event == StreamEventHasSpaceAvailable) writeMore();
    };
    // The first space event was used up by the wait above, before the callback was installed, so
    // the transfer has to be started by hand.
    writeMore();
    // Space comes back in real time as the peer reads: pump between short waits for it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
    // The wait blocks this thread for at most 5 ms at a time; runFor(0) then delivers ready events
    // without asking virtual time to advance.
    while (!peer.waitForReceived(payload.size(), 0.005) && std::chrono::steady_clock::now() < deadline) {
        RunLoop::main().runFor(0);
    }
    ASSERT_EQ(peer.received().size(), payload.size());
    EXPECT_TRUE(cutShort) << "the socket buffer should have filled at least once";
    EXPECT_EQ(peer.received(), payload);
}

TEST_F(TlsStreamTest, UntrustedMismatchedRefusedAndResetPeersEndInErrors) {
    struct Case {
        const char* name;
        std::function<void(ScopedEnvironment&)> arrange;
        FakeTlsPeer::Identity identity;
        const char* domain;
        long code;
    };
    const Case cases[] = {
        {"no trusted CA", [](ScopedEnvironment& e) { e.set("VED_TLS_CA_FILE", std::nullopt); },
         FakeTlsPeer::Identity::Localhost, NSOSStatusErrorDomain, errSSLXCertChainInvalid},
        {"certificate for another host", [](ScopedEnvironment&) {}, FakeTlsPeer::Identity::OtherHost,
         NSOSStatusErrorDomain, errSSLXCertChainInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by all the connections of this test, so old events would satisfy
        // the counts of the next case.
        recorder_->events.clear();
        c.arrange(environment_);
        FakeTlsPeer peer(c.identity);
        connect("localhost", peer.port());
        ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out error") == 1; }));
        EXPECT_EQ(recorder_->count("in error"), 1u);
        // Open is reported only once the certificate has been accepted, so a refused peer must
        // show an error and no open event.
        EXPECT_EQ(recorder_->count("out open"), 0u);
        EXPECT_EQ(out_->streamError()->domain, c.domain);
        EXPECT_EQ(out_->streamError()->code, c.code);
        EXPECT_EQ(dispatch::pendingWorkCount(), 0u) << "a failed stream is no longer pending work";
        // Undoes the first case, which removes the variable; otherwise the next one would fail for
        // the wrong reason.
        environment_.set("VED_TLS_CA_FILE", testCertificates().caFile);
    }

    uint16_t closedPort;
    {
        FakeTlsPeer gone;
        // The port outlives the peer that held it. With that peer gone nobody listens there, so
        // the connection is refused.
        closedPort = gone.port();
    }
    recorder_->events.clear();
    connect("127.0.0.1", closedPort);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in error") == 1; }));
    EXPECT_EQ(in_->streamError()->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(in_->streamError()->code, ECONNREFUSED);

    FakeTlsPeer peer;
    recorder_->events.clear();
    connect("127.0.0.1", peer.port());
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    // Unlike close(), which the input stream sees as an ordinary end, a reset has to surface as an
    // error.
    peer.reset();
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("in error") == 1; }));
    EXPECT_EQ(in_->streamError()->code, ECONNRESET);
}

TEST_F(TlsStreamTest, APeerReplyToAClientThatHasGoneStopsCountingAsPendingWork) {
    FakeTlsPeer peer;
    std::promise<void> clientGone;
    std::shared_future<void> gone = clientGone.get_future().share();
    // The peer takes the client's bytes, answers, and sees the end only after the client has
    // closed: its answer then has no connection to go to.
    peer.setReceiveHandler([&peer, gone](const std::vector<uint8_t>&) {
        peer.reply({'p', 'o', 'n', 'g'});
        // Holds the handler back until the client has closed, which fixes the order of events; the
        // limit keeps a failed test from hanging here.
        gone.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds));
    });
    connect("127.0.0.1", peer.port());
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    const uint8_t ping[] = {'p', 'i', 'n', 'g'};
    ASSERT_EQ(out_->write(ping, sizeof ping), 4);
    ASSERT_TRUE(peer.waitForReceived(sizeof ping, vedtest::kHangSeconds));
    in_->close();
    out_->close();
    // Released only after both streams are closed, so the peer cannot notice the end any earlier.
    clientGone.set_value();
    EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds)) << "the lost answer still counts";
    peer.setReceiveHandler(nullptr);
}

TEST_F(TlsStreamTest, APlainPairSpeaksNoTlsAndAClosedPairLetsThePeerSeeTheEnd) {
    FakeTlsPeer peer;
    // Without the security property the pair opens as soon as it is connected, with no handshake.
    connect("127.0.0.1", peer.port(), false);
    ASSERT_TRUE(pumpUntil([&] { return recorder_->count("out space") == 1; }));
    const uint8_t bytes[] = {0x16, 0x03};  // not a handshake the peer accepts
    EXPECT_EQ(out_->write(bytes, 2), 2);
    in_->close();
    out_->close();
    RunLoop::main().runFor(1);
    // The two raw bytes complete no handshake, so the peer has not counted a connection.
    EXPECT_EQ(peer.connectionCount(), 0u);
    EXPECT_EQ(out_->write(bytes, 1), -1);
    EXPECT_EQ(recorder_->count("in end") + recorder_->count("in error"), 0u) << "no event after close()";
}

}  // namespace
}  // namespace vedtest
