/*
 * Plays the messaging server to a client over a FakeTlsPeer. Incoming bytes go through
 * Impl::receive, which takes off the version byte and cuts the stream into frames, and then
 * record, which stores each frame, wakes waiters and sends the automatic answers. Those answers
 * and the messages a test sends meet in sendLocked, which numbers and frames them; only the
 * version byte and sendRaw go around it. One mutex covers the switches, the counters and the
 * queuing, so stream ids leave in the order they were given out.
 */
#include "testing/messaging/FakeMessagingServer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "platform/dispatch/Mutex.h"

namespace vedtest {
namespace {

constexpr uint8_t kVersion = 40;
constexpr int32_t kSelectiveAckExtension = 12;
constexpr int32_t kStreamAckExtension = 13;
// A connection's first message, its login, as the client numbers it.
constexpr int32_t kLoginStreamId = 1;

// Seven bits per byte, lowest group first, with the top bit set while more follow: 300 becomes AC
// 02. Zero still writes one byte, which is why the loop tests at its end.
void appendVarint(std::vector<uint8_t>& bytes, uint64_t value) {
    do {
        uint8_t group = value & 0x7f;
        value >>= 7;
        bytes.push_back(value ? uint8_t(group | 0x80) : group);
    } while (value);
}

DorevIqStanza extensionStanza(int32_t extensionId, std::string data) {
    DorevIqStanza stanza;
    stanza.set_type(dazozovuvor::IqStanza_IqType_SET);
    stanza.set_id("");
    stanza.mutable_extension()->set_id(extensionId);
    stanza.mutable_extension()->set_data(std::move(data));
    return stanza;
}

DorevIqStanza selectiveAck(const std::vector<std::string>& ids) {
    DorevSelectiveAck ack;
    for (const auto& id : ids) ack.add_id(id);
    const foundation::Data data = DorevSerialize(ack);
    return extensionStanza(kSelectiveAckExtension, std::string(data.begin(), data.end()));
}

}  // namespace

struct FakeMessagingServer::Impl {
    mutable dispatch::Mutex mutex;  // also held while a message is numbered and queued
    mutable std::condition_variable_any framesChanged;
    // Grows for the server's whole life, across connections and reset(); each frame carries the
    // number of its connection.
    std::vector<Frame> frames GUARDED_BY(mutex);
    bool answering GUARDED_BY(mutex) = true;
    bool refusing GUARDED_BY(mutex) = false;
    bool acknowledgingUpstream GUARDED_BY(mutex) = false;
    bool holdingConfirmations GUARDED_BY(mutex) = false;
    DorevErrorInfo refusal GUARDED_BY(mutex);
    // The current connection's reading and numbering.
    size_t connection GUARDED_BY(mutex) = 0;
    bool versionReceived GUARDED_BY(mutex) = false;
    // Bytes received but not yet consumed: between chunks, the beginning of a frame whose rest is
    // still to come.
    std::vector<uint8_t> pending GUARDED_BY(mutex);
    // Counts the frames read on this connection; sendLocked reports it to the client as the last
    // stream id received.
    int32_t inStreamId GUARDED_BY(mutex) = 0;
    int32_t outStreamId GUARDED_BY(mutex) = 0;
    FakeTlsPeer peer;  // last: its thread stops before the state it reaches goes

    // For the current or next connection (0), or for one connection only: dropped when that
    // one has gone before it is written.
    void sendLocked(const google::protobuf::Message& message, size_t to = 0) REQUIRES(mutex) {
        // The caller's message is const and may be sent again, so the numbers are written into a
        // copy.
        std::unique_ptr<google::protobuf::Message> copy(message.New());
        copy->CopyFrom(message);
        const auto* streamIdField = copy->GetDescriptor()->FindFieldByName("stream_id");
        // A message type without an int32 stream_id goes out unnumbered and does not advance the
        // counter.
        if (streamIdField && streamIdField->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32) {
            copy->GetReflection()->SetInt32(copy.get(), streamIdField, ++outStreamId);
        }
        // Only a message still at -1 gets the count; a value the test chose, as the second
        // sendSelectiveAck does, is kept.
        if (VEDMessagingGetLastStreamId(*copy) == -1) {
            // While confirmations are held, no more than the login is confirmed: after five frames
            // the client is told 1, and before the login 0.
            const int32_t received = holdingConfirmations ? std::min(inStreamId, kLoginStreamId) : inStreamId;
            VEDMessagingSetLastStreamId(*copy, received);
        }
        foundation::Data body = DorevSerialize(*copy);
        // A frame is the tag byte, the body's length as a varint, then the body, the same layout
        // receive() reads.
        std::vector<uint8_t> bytes{VEDMessagingGetTagForProto(*copy)};
        appendVarint(bytes, body.size());
        bytes.insert(bytes.end(), body.begin(), body.end());
        if (to) {
            peer.sendOn(to, std::move(bytes));
        } else {
            peer.send(std::move(bytes));
        }
    }

    // On the peer's thread, with each chunk the client sent.
    void receive(const std::vector<uint8_t>& chunk) {
        dispatch::MutexLock lock(mutex);
        // A new connection is noticed at its first chunk. Numbering and the version exchange start
        // over, and half a frame left by the old connection must not be joined to the new one's
        // bytes.
        if (peer.connectionCount() != connection) {
            connection = peer.connectionCount();
            versionReceived = false;
            pending.clear();
            inStreamId = 0;
            outStreamId = 0;
        }
        pending.insert(pending.end(), chunk.begin(), chunk.end());
        size_t offset = 0;
        // The client's first byte is its version, which stands outside the frames; it is skipped
        // whatever its value and answered with ours.
        if (!versionReceived && !pending.empty()) {
            versionReceived = true;
            offset = 1;
            peer.reply(std::vector<uint8_t>{kVersion});
        }
        while (offset < pending.size()) {
            const uint8_t tag = pending[offset];
            uint64_t length = 0;
            size_t at = offset + 1;
            bool complete = false;
            // Reads the length seven bits at a time, at most five bytes (shifts 0 to 28): AC 02
            // gives 44 + (2 << 7) = 300.
            for (int shift = 0; at < pending.size() && shift < 35; shift += 7) {
                const uint8_t byte = pending[at++];
                length |= uint64_t(byte & 0x7f) << shift;
                if (!(byte & 0x80)) {
                    complete = true;
                    break;
                }
            }
            // When the length or the body is cut short, offset still points at the frame's tag, so
            // the frame stays in pending and is read from its start with the next chunk.
            if (!complete || pending.size() - at < length) break;
            std::vector<uint8_t> body(pending.begin() + long(at), pending.begin() + long(at + length));
            offset = at + length;
            record(tag, std::move(body));
        }
        pending.erase(pending.begin(), pending.begin() + long(offset));
    }

    void record(uint8_t tag, std::vector<uint8_t> body) REQUIRES(mutex) {
        std::shared_ptr<google::protobuf::Message> message;
        // An unknown tag leaves message null. The parse result is ignored, so a malformed body is
        // recorded too, with its raw bytes; parsing has to come before body is moved into the
        // frame.
        if (const auto* kind = VEDMessagingGetClassForTag(tag)) {
            message.reset(kind->New());
            (void)DorevParse(*message, body.data(), body.size());
        }
        frames.push_back({connection, tag, ++inStreamId, std::move(body), message});
        // Waiters need the mutex, which receive() holds until the chunk is done, so by the time
        // they see this frame its answer has been handed to the peer.
        framesChanged.notify_all();
        // Recording and numbering go on when answers are off; only the replies below stop.
        if (!answering) return;
        if (tag == kVEDMessagingProtoTagLoginRequest) {
            DorevLoginResponse response;
            response.set_id("");
            if (refusing) {
                *response.mutable_error() = refusal;
            } else {
                response.set_server_timestamp(kServerTimestamp);
            }
            // A refused login gets the error in place of the timestamp; nothing here closes the
            // connection.
            sendLocked(response, connection);
        } else if (tag == kVEDMessagingProtoTagHeartbeatPing) {
            sendLocked(DorevHeartbeatAck(), connection);
        } else if (tag == kVEDMessagingProtoTagDataMessageStanza && acknowledgingUpstream) {
            sendLocked(extensionStanza(kStreamAckExtension, ""), connection);
        }
    }
};

FakeMessagingServer::FakeMessagingServer() : impl_(std::make_unique<Impl>()) {
    impl_->peer.setReceiveHandler([impl = impl_.get()](const std::vector<uint8_t>& chunk) { impl->receive(chunk); });
}

// The handler holds a bare pointer to Impl, so it is removed before Impl begins to be destroyed.
FakeMessagingServer::~FakeMessagingServer() { impl_->peer.setReceiveHandler(nullptr); }

uint16_t FakeMessagingServer::port() const { return impl_->peer.port(); }

// Lasts for the server's life. The version byte is still answered, and the test's own sends still
// go out.
void FakeMessagingServer::stopAnswering() {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->answering = false;
}

void FakeMessagingServer::acknowledgeUpstream() {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->acknowledgingUpstream = true;
}

void FakeMessagingServer::holdConfirmations(bool hold) {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->holdingConfirmations = hold;
}

// Applies to logins that arrive from now on; a later call replaces the code, type and message.
void FakeMessagingServer::refuseLogins(int32_t code, std::string type, std::string message) {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->refusing = true;
    impl_->refusal.set_code(code);
    impl_->refusal.set_type(std::move(type));
    impl_->refusal.set_message(std::move(message));
}

void FakeMessagingServer::send(const google::protobuf::Message& message) {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->sendLocked(message);
}

void FakeMessagingServer::sendTo(size_t connection, const google::protobuf::Message& message) {
    dispatch::MutexLock lock(impl_->mutex);
    // Numbering belongs to the connection being read: a later one's first bytes reset it.
    if (connection == 0 || connection != impl_->connection) return;
    impl_->sendLocked(message, connection);
}

void FakeMessagingServer::sendDataMessage(const std::string& persistentId, bool immediateAck) {
    DorevDataMessageStanza stanza;
    stanza.set_from("fake-sender");
    stanza.set_category("com.vazuru.test");
    if (!persistentId.empty()) stanza.set_persistent_id(persistentId);
    if (immediateAck) stanza.set_immediate_ack(true);
    send(stanza);
}

void FakeMessagingServer::sendHeartbeatPing() { send(DorevHeartbeatPing()); }

void FakeMessagingServer::sendStreamAck() { send(extensionStanza(kStreamAckExtension, "")); }

void FakeMessagingServer::sendSelectiveAck(const std::vector<std::string>& ids) { send(selectiveAck(ids)); }

// Reports lastStreamIdReceived instead of the real count, unless it is -1, which sendLocked
// replaces.
void FakeMessagingServer::sendSelectiveAck(const std::vector<std::string>& ids, int32_t lastStreamIdReceived) {
    DorevIqStanza stanza = selectiveAck(ids);
    stanza.set_last_stream_id_received(lastStreamIdReceived);
    send(stanza);
}

// The data is sent as given, so a test can put bytes there that are no valid selective ack.
void FakeMessagingServer::sendSelectiveAckData(std::string data) {
    send(extensionStanza(kSelectiveAckExtension, std::move(data)));
}

void FakeMessagingServer::sendClose() { send(DorevClose()); }

// The bytes go out without a frame around them and without using up a stream id.
void FakeMessagingServer::sendRaw(std::vector<uint8_t> bytes) {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->peer.send(std::move(bytes));
}

void FakeMessagingServer::reset() {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->peer.reset();
}

std::vector<FakeMessagingServer::Frame> FakeMessagingServer::frames() const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->frames;
}

// A `first` at or past the end gives an empty list, so a test can pass the count it has already
// seen.
std::vector<FakeMessagingServer::Frame> FakeMessagingServer::framesFrom(size_t first) const {
    dispatch::MutexLock lock(impl_->mutex);
    if (first >= impl_->frames.size()) return {};
    return std::vector<Frame>(impl_->frames.begin() + long(first), impl_->frames.end());
}

// `count` is the total since the server was made, not the number still to come: with 3 frames
// recorded, waiting for 2 more takes 5. False means the time ran out first.
bool FakeMessagingServer::waitForFrames(size_t count, double seconds) const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->framesChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                         [&]() REQUIRES(impl_->mutex) { return impl_->frames.size() >= count; });
}

size_t FakeMessagingServer::connectionCount() const { return impl_->peer.connectionCount(); }

bool FakeMessagingServer::isConnected() const { return impl_->peer.isConnected(); }

}  // namespace vedtest
