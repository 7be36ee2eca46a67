/*
 * Runs one framed TLS connection as a state machine driven by stream events. connectToHost
 * prepares both streams, and stream() then moves the state on and hands readable or writable
 * events to performRead and performWrite. Incoming bytes gather in inputBuffer_ until
 * processCurrentInputBuffer can cut a whole frame from them, while outgoing packets pass from
 * packetQueue_ through outputBuffer_ one frame at a time. Reading, writing and closing all call
 * the delegate, which may call back into the socket, so members are brought into a consistent
 * state before those calls and the streams are tested again after them.
 */
#include "Vediriri/Messaging/VEDMessagingSecureSocket.h"

#include <google/protobuf/io/coded_stream.h>

#include <cstring>

#include "Vediriri/Messaging/VEDMessagingCodedInputStream.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/RunLoop.h"

using foundation::StreamEvent;

namespace {

// Throws instead of returning, so a failed argument check in connectToHost leaves before any
// member has changed.
void raiseMisuse(const char* reason) {
    throw foundation::Exception(foundation::NSInternalInconsistencyException, reason);
}

// The text of the read buffer's check: the bytes in use, the capacity, the content.
std::string invalidInputBufferText(uint64_t used, const foundation::Data& buffer) {
    return foundation::format("Invalid input buffer size %lu. Used bytes length %lu, buffer content: %@", used,
                              uint64_t(buffer.size()), foundation::Value(buffer));
}

}  // namespace

// The buffer has its full size from the start: inputBuffer_.size() is the capacity, and
// inputBufferLength_ alone says how many of those bytes hold received data.
VEDMessagingSecureSocket::VEDMessagingSecureSocket() : inputBuffer_(kInitialInputBufferSize, 0) {}

// No shared owner is left at this point, so the keep pointer inside disconnect is empty. The
// delegate may use the reference it is given during that callback only and must not store it.
VEDMessagingSecureSocket::~VEDMessagingSecureSocket() { disconnect(); }

// ---- Connecting ----

void VEDMessagingSecureSocket::connectToHost(const std::string& host, uint64_t port, foundation::RunLoop* runLoop) {
    if (host.empty()) raiseMisuse("Invalid host");
    if (!runLoop) raiseMisuse("Invalid runloop");
    // disconnect ends in the closed state, not in the initial one, so this also rejects connecting
    // again after a disconnection. A new connection needs a new socket.
    if (state_ != kVEDMessagingSecureSocketStateNotOpen) raiseMisuse("Socket is already connected");
    // Holds the socket until the function returns, in case something called below drops the last
    // outside reference to it.
    auto keep = weak_from_this().lock();
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket000,
                                             "Opening secure socket to VEDMessaging service");
    // Set before the streams are opened, because the open-completed handler moves to the open
    // state only from this one.
    state_ = kVEDMessagingSecureSocketStateOpening;
    runLoop_ = runLoop;
    host_ = host;
    port_ = port;
    // The cap makes the cast to long fit even where long has 32 bits: 1u << 30 is 1,073,741,824,
    // below the limit of 2,147,483,647. Ordinary ports such as 443 pass unchanged, and port_ keeps
    // the uncapped number for the log.
    foundation::Stream::getStreamsToHostWithName(host, long(std::min<uint64_t>(port, 1u << 30)), &inStream_,
                                                 &outStream_);
    // A single stream is of no use, since the open state needs both. Dropping the pair together
    // also lets disconnect recognise that there is nothing to close.
    if (!inStream_ || !outStream_) {
        inStream_.reset();
        outStream_.reset();
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket001,
                                                 "Failed to initialize socket.");
        return;
    }
    isInStreamOpen_ = false;
    isOutStreamOpen_ = false;
    openStream(outStream_);
    openStream(inStream_);
}

// Prepares one stream and opens it last. The security level has to be in place before the
// connection starts, and the delegate and run loop must be set first so that the open-completed
// event has somewhere to go.
void VEDMessagingSecureSocket::openStream(const std::shared_ptr<foundation::Stream>& stream) {
    VED_PROGRAMMING_CHECK(stream, "Invalid stream");
    VED_PROGRAMMING_CHECK(runLoop_, "Invalid runloop");
    const bool alreadyOpen = stream->streamStatus() != foundation::StreamStatus::NotOpen;
    if (alreadyOpen) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket009,
                                                 "stream should not be open.");
    }
    VED_PROGRAMMING_CHECK(!alreadyOpen, "Stream already open");
    // Covers a check that reports and returns: a stream already in use must not be configured or
    // scheduled a second time.
    if (alreadyOpen) return;
    // The result is not examined: a pair that cannot speak TLS fails its handshake.
    (void)stream->setProperty(foundation::Value(foundation::NSStreamSocketSecurityLevelNegotiatedSSL),
                              foundation::NSStreamSocketSecurityLevelKey);
    // The stream gets a weak reference, so it does not keep the socket alive. The reference is
    // empty unless a shared_ptr owns the socket, and events would then not arrive here.
    stream->setDelegate(weak_from_this());
    stream->scheduleInRunLoop(*runLoop_, foundation::NSDefaultRunLoopMode);
    stream->open();
}

// ---- Events ----

const char* VEDMessagingSecureSocket::nameOfStream(const foundation::Stream& stream) const {
    // Compares addresses, so the answer is right only while the members still hold the streams.
    // Callers therefore build their log text before calling disconnect, which resets both.
    if (&stream == inStream_.get()) return "Input stream";
    if (&stream == outStream_.get()) return "Output stream";
    return "Unknown stream";
}

void VEDMessagingSecureSocket::stream(foundation::Stream& aStream, StreamEvent eventCode) {
    // A delegate callback or disconnect below can release the owner's last reference while this
    // function still has members to use.
    auto keep = weak_from_this().lock();
    auto logger = VEDMessagingSharedLogger();
    switch (eventCode) {
        case foundation::StreamEventOpenCompleted:
            if (&aStream == inStream_.get()) {
                isInStreamOpen_ = true;
            } else if (&aStream == outStream_.get()) {
                isOutStreamOpen_ = true;
            }
            // The two streams may open in either order, and whichever comes second passes this
            // test. The state condition keeps the delegate from being told of the connection
            // twice.
            if (isInStreamOpen_ && isOutStreamOpen_ && state_ == kVEDMessagingSecureSocketStateOpening) {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket006,
                                     "Secure socket to VEDMessaging service opened");
                // Changed before the callback, so a delegate that calls sendData from it finds the
                // socket open and can have its packet written at once.
                state_ = kVEDMessagingSecureSocketStateOpen;
                if (auto delegate = delegate_.lock()) delegate->secureSocketDidConnect(*this);
            }
            break;
        // An event of any stream but the one it concerns ("Incorrect stream") is logged and
        // dropped like an early one instead of stopping the process: the socket is the
        // delegate of its own two streams only, so such an event can only be handed to it by
        // mistake, and dropping it leaves the socket's state untouched.
        case foundation::StreamEventHasBytesAvailable:
            if (state_ != kVEDMessagingSecureSocketStateOpen || &aStream != inStream_.get()) {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket003,
                                     "Try to read from socket that is not opened");
                break;
            }
            // False stands for a wrong version, corrupt data or a full buffer at its size limit. A
            // read that merely yields no bytes returns true and leaves the connection up.
            if (!performRead()) {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket004,
                                     "Error occurred when reading incoming stream");
                disconnect();
            }
            break;
        case foundation::StreamEventHasSpaceAvailable:
            if (state_ == kVEDMessagingSecureSocketStateOpen && &aStream == outStream_.get()) {
                performWrite();
            } else {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket008,
                                     "Try to write to socket that is not opened");
            }
            break;
        case foundation::StreamEventErrorOccurred:
            // A socket that never opened is a service that cannot be reached, or one that answers without TLS:
            // the app's developer sees why, since nothing else tells the two apart.
            if (state_ == kVEDMessagingSecureSocketStateOpening) {
                // The error is fetched and logged before disconnect, which lets go of the streams
                // and may end the life of aStream.
                auto error = aStream.streamError();
                logger->logFuncWarning(__func__, kVEDMessagingMessageCodeSecureSocket017,
                                       "Could not open the connection to the messaging service at %@:%lu: %@", host_,
                                       port_, error ? error->localizedDescription() : std::string("unknown error"));
            } else {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket007, "%@ error occurred",
                                     nameOfStream(aStream));
            }
            disconnect();
            break;
        case foundation::StreamEventEndEncountered:
            logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket005, "%@ end encountered",
                                 nameOfStream(aStream));
            disconnect();
            break;
        default: break;
    }
}

// ---- Reading ----

bool VEDMessagingSecureSocket::performRead() {
    VED_PROGRAMMING_CHECK(state_ == kVEDMessagingSecureSocketStateOpen, "Socket should be open");
    auto logger = VEDMessagingSharedLogger();
    if (!isVersionReceived_) {
        // Set before the read, so the version gets a single attempt: if the byte cannot be read
        // now, the connection is dropped rather than tried again at the next event.
        isVersionReceived_ = true;
        uint8_t version = 0;
        ssize_t count = inStream_->read(&version, 1);
        if (count != 1 || version != kVersion) {
            logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket010,
                                 "Version do not match. Received %d, Expecting %d", count == 1 ? int(version) : 0,
                                 int(kVersion));
            return false;
        }
    }
    for (;;) {
        if (inputBuffer_.empty()) {
            logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket011, "Input buffer is not valid.");
            VED_PROGRAMMING_CHECK(!inputBuffer_.empty(), invalidInputBufferText(inputBufferLength_, inputBuffer_));
            return false;
        }
        // The delegate may have disconnected while frames were delivered: then reading stops.
        if (!inStream_ || !inStream_->hasBytesAvailable()) return true;
        // At least 1 here, because a read that fills the buffer is followed by growth or by a
        // return of false. With no room left, the read would ask for zero bytes and look like a
        // failed one.
        uint64_t unused = inputBuffer_.size() - inputBufferLength_;
        ssize_t count = inStream_->read(inputBuffer_.data() + inputBufferLength_, unused);
        if (count < 1) {
            logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket012,
                                 "Failed to read input stream. Bytes read %ld, Used buffer size %lu, Unused buffer "
                                 "size %lu",
                                 long(count), inputBufferLength_, unused);
            return true;  // a failed stream reports its own error or end
        }
        inputBufferLength_ += uint64_t(count);
        if (inputBufferLength_ >= inputBuffer_.size()) {
            // The limit is 64 steps of 16,384, so the sizes run 16,384, 32,768 and so on up to
            // exactly 1,048,576. Only a buffer already at that last size is refused.
            if (inputBuffer_.size() + kInputBufferGrowth > kMaxInputBufferSize) {
                logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket013,
                                     "Input buffer exceed 1M, disconnect socket");
                return false;
            }
            logger->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket014,
                                 "Input buffer limit exceeded. Used input buffer size %lu, Total input buffer size "
                                 "%lu. No unused buffer left. Increase buffer size.",
                                 inputBufferLength_, uint64_t(inputBuffer_.size()));
            // Growing may move the storage, so it is done before the loop below takes pointers
            // into the buffer. The bytes already received keep their offsets.
            inputBuffer_.resize(inputBuffer_.size() + kInputBufferGrowth, 0);
            VED_PROGRAMMING_CHECK(inputBufferLength_ < inputBuffer_.size(), "Invalid buffer size");
        }
        // Every complete frame goes out now; the rest moves to the front once, after the
        // loop, rather than after each frame.
        uint64_t consumed = 0;
        // With 500 bytes buffered and frames of 200 and 250 bytes in front, consumed goes to 200,
        // then 450. The last 50 bytes are an incomplete frame and end the loop.
        while (consumed < inputBufferLength_) {
            VED_PROGRAMMING_CHECK(inputBufferLength_ <= inputBuffer_.size(), "Buffer longer than length");
            uint64_t frameLength = 0;
            ReadResult result =
                processCurrentInputBuffer(inputBuffer_.data() + consumed, inputBufferLength_ - consumed, &frameLength);
            if (result == kCorrupted) return false;
            if (result == kIncomplete) break;
            VED_PROGRAMMING_CHECK(frameLength <= inputBufferLength_ - consumed, "More bytes than buffer can handle");
            consumed += frameLength;
        }
        if (consumed > 0) {
            // Source and destination can overlap, which memmove allows and memcpy does not. In the
            // example of 500 bytes, the 50 left over move to offset 0 and the next read appends
            // after them.
            std::memmove(inputBuffer_.data(), inputBuffer_.data() + consumed, inputBufferLength_ - consumed);
            inputBufferLength_ -= consumed;
            VED_PROGRAMMING_CHECK(!inputBuffer_.empty() && inputBufferLength_ <= inputBuffer_.size(),
                                  invalidInputBufferText(inputBufferLength_, inputBuffer_));
        }
    }
}

VEDMessagingSecureSocket::ReadResult VEDMessagingSecureSocket::processCurrentInputBuffer(const uint8_t* bytes,
                                                                                         uint64_t length,
                                                                                         uint64_t* outOffset) {
    *outOffset = 0;
    // A new reader starts at the tag on each call. Nothing is remembered about a partly received
    // frame, so it is parsed again from its first byte when more data has come.
    VEDMessagingCodedInputStream reader(bytes, length);
    int8_t tag;
    int32_t messageLength;
    // Too few bytes for the tag or the length is the normal state between two reads, so it is
    // reported as incomplete and not as an error.
    if (!reader.readTag(&tag) || !reader.readLength(&messageLength)) return kIncomplete;
    // The tag is held in a signed byte, so values of 128 and up appear negative: 200 reads as -56.
    // Testing the length here also keeps a negative one from turning into a huge unsigned number
    // in the cast below.
    if (tag < 0 || messageLength < 0) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket015,
                                                 "Buffer data corrupted.");
        return kCorrupted;
    }
    auto data = reader.readDataWithLength(uint32_t(messageLength));
    if (!data) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket016,
                                                 "Incomplete data, buffered data length %ld, expected length %d",
                                                 long(length), messageLength);
        return kIncomplete;
    }
    // Runs before the caller learns the offset, so the frame still counts as unconsumed during the
    // callback. The offset then covers the whole frame: a 1-byte tag, a 1-byte length and a 5-byte
    // message give 7.
    if (auto delegate = delegate_.lock()) delegate->secureSocket(*this, *data, tag);
    *outOffset = reader.offset();
    return kFrameDelivered;
}

// ---- Writing ----

void VEDMessagingSecureSocket::sendData(foundation::Data data, int8_t tag, std::string rmqId) {
    auto keep = weak_from_this().lock();
    // Queued even when it could be written immediately, so it cannot overtake earlier packets or a
    // frame that is half written.
    packetQueue_.push(VEDMessagingPacket::packetWithTag(tag, std::move(rmqId), std::move(data)));
    // Written at once only when open: before that the streams have not both opened, and a
    // packet queued early goes out with the first space event of the open socket.
    if (outStream_ && outStream_->hasSpaceAvailable() && state_ == kVEDMessagingSecureSocketStateOpen) performWrite();
}

// Can be entered again from its own delegate callback, when the delegate calls sendData there.
// What is still to be written is therefore kept in members and not in locals.
void VEDMessagingSecureSocket::performWrite() {
    VED_PROGRAMMING_CHECK(state_ == kVEDMessagingSecureSocketStateOpen, "Invalid socket state");
    if (!isVersionSent_) {
        uint8_t version = kVersion;
        if (!outStream_ || outStream_->write(&version, 1) != 1) return;  // again at the next space event
        // Set only once the byte was accepted, so no frame byte can go out ahead of the version.
        isVersionSent_ = true;
    }
    // A non-empty outputBuffer_ is a frame cut short earlier and is finished before another packet
    // is popped. outStream_ is tested on each pass because the callback at the end of the loop may
    // have disconnected.
    while (outStream_ && outStream_->hasSpaceAvailable() && (!outputBuffer_.empty() || !packetQueue_.isEmpty())) {
        if (outputBuffer_.empty()) {
            auto packet = packetQueue_.pop();
            // Kept in members because the frame may need several calls to go out, and the packet
            // itself is gone by the time the delegate is told.
            currentRmqIdBeingSent_ = packet->rmqId();
            currentProtoTypeBeingSent_ = packet->tag();
            const auto& body = packet->data();
            int32_t tag = packet->tag();
            int32_t length = int32_t(body.size());
            // Must equal what the two varints and the body take up. For tag 3 and a body of 300
            // bytes that is 1 + 2 + 300 = 303.
            outputBuffer_.resize(SerializedSize(tag) + SerializedSize(length) + body.size());
            uint8_t* out =
                google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(uint32_t(tag), outputBuffer_.data());
            out = google::protobuf::io::CodedOutputStream::WriteVarint32ToArray(uint32_t(length), out);
            if (!body.empty()) std::memcpy(out, body.data(), body.size());
            outputBufferLength_ = 0;
        }
        ssize_t count =
            outStream_->write(outputBuffer_.data() + outputBufferLength_, outputBuffer_.size() - outputBufferLength_);
        if (count < 1) break;  // the stream tells when it has space again
        outputBufferLength_ += uint64_t(count);
        // If the stream takes 100 of 303 bytes, the next pass offers the 203 from offset 100. An
        // unfinished frame stays in the buffer with its offset when the loop ends.
        if (outputBufferLength_ < outputBuffer_.size()) continue;
        outputBufferLength_ = 0;
        outputBuffer_.clear();
        // The values move to locals and the members are cleared before the callback, so a nested
        // performWrite started by the delegate finds no frame in progress and can pop the next
        // packet.
        int8_t sentTag = currentProtoTypeBeingSent_;
        std::string sentRmqId = std::move(currentRmqIdBeingSent_);
        currentRmqIdBeingSent_.clear();
        currentProtoTypeBeingSent_ = int8_t(kInvalidTag);
        if (auto delegate = delegate_.lock()) delegate->secureSocket(*this, sentTag, sentRmqId);
    }
}

// ---- Disconnecting ----

void VEDMessagingSecureSocket::disconnect() {
    // Stops a second call that arrives while the streams are being closed, so each is closed once
    // and the delegate is told once.
    if (state_ == kVEDMessagingSecureSocketStateClosing) return;
    if (!inStream_ && !outStream_) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeSecureSocket002,
                                                 "The socket is not open or already closed.");
        return;
    }
    auto keep = weak_from_this().lock();
    state_ = kVEDMessagingSecureSocketStateClosing;
    if (inStream_) {
        closeStream(inStream_);
        inStream_.reset();
    }
    if (outStream_) {
        closeStream(outStream_);
        outStream_.reset();
    }
    state_ = kVEDMessagingSecureSocketStateClosed;
    // Comes last, when the state is closed and both streams are gone. A delegate that calls
    // disconnect again from here only causes a log entry.
    if (auto delegate = delegate_.lock()) delegate->didDisconnectWithSecureSocket(*this);
}

// Undoes openStream and must name the same run loop and mode, or the stream would stay scheduled.
// Clearing the delegate cuts the stream's link to this socket.
void VEDMessagingSecureSocket::closeStream(const std::shared_ptr<foundation::Stream>& stream) {
    VED_PROGRAMMING_CHECK(stream, "Invalid stream");
    VED_PROGRAMMING_CHECK(runLoop_, "Invalid runloop");
    stream->close();
    if (runLoop_) stream->removeFromRunLoop(*runLoop_, foundation::NSDefaultRunLoopMode);
    stream->setDelegate({});
}
