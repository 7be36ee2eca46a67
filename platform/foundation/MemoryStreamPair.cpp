/*
 * Both streams work on one shared State: feed() appends to its input and read() consumes that,
 * while write() appends to its written bytes and takeWritten() hands them over. feed() and
 * feedEnd() then call offerBytes(), and takeWritten() and setWriteCapacity() call offerSpace();
 * these queue an event only if the stream is open and a flag allows it. The flags keep events from
 * piling up: bytesSignalled blocks new ones until a read, and spaceWanted asks for one after a
 * short write.
 */
#include "platform/foundation/MemoryStreamPair.h"

#include <algorithm>
#include <cstring>

namespace foundation {
namespace detail {
class MemoryInputStream;
class MemoryOutputStream;
}  // namespace detail

namespace {

bool isOpenForUse(StreamStatus status) { return status == StreamStatus::Open; }

}  // namespace

struct MemoryStreamPair::State {
    Data input;
    // Input before this offset has been read. It never passes input.size(), so the subtraction in
    // unread() cannot wrap.
    size_t readOffset = 0;
    bool ended = false;
    // Set while a bytes or end event has been queued and no read has followed; read() clears it.
    bool bytesSignalled = false;
    Data written;
    size_t capacity = std::numeric_limits<size_t>::max();
    bool spaceWanted = false;
    // Weak, because the streams own this State: strong pointers back would form a cycle that keeps
    // all of them alive.
    std::weak_ptr<detail::MemoryInputStream> inputStream;
    std::weak_ptr<detail::MemoryOutputStream> outputStream;

    size_t unread() const { return input.size() - readOffset; }
};

namespace detail {

class MemoryInputStream final : public InputStream {
public:
    explicit MemoryInputStream(std::shared_ptr<MemoryStreamPair::State> state) : state_(std::move(state)) {}

    void open() override {
        if (streamStatus() != StreamStatus::NotOpen) return;
        setStatus(StreamStatus::Opening);
        performLater([this] {
            deliver(StreamEventOpenCompleted);
            // Bytes or an end fed before the stream was open raised no event, as offerBytes()
            // returns early then, so they are offered now. It checks the status again, which
            // matters if the open handler closed the stream.
            offerBytes();
        });
    }

    void close() override {
        cancelLaterEvents();
        setStatus(StreamStatus::Closed);
    }

    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        // At the end a read gives 0, in any other state but Open -1. An open stream with nothing
        // unread also returns 0, through the count below.
        if (!isOpenForUse(streamStatus())) return streamStatus() == StreamStatus::AtEnd ? 0 : -1;
        state_->bytesSignalled = false;
        size_t count = std::min(maxLength, state_->unread());
        if (count) std::memcpy(buffer, state_->input.data() + state_->readOffset, count);
        state_->readOffset += count;
        // Storage is dropped only when all of it is read. With 10 bytes fed, a read of 4 moves the
        // offset to 4 and leaves 6; a read of those 6 reaches 10, so the buffer empties and the
        // offset returns to 0.
        if (state_->readOffset == state_->input.size()) {
            state_->input.clear();
            state_->readOffset = 0;
        }
        // Must follow both the cleared flag and the moved offset: it announces the bytes still
        // left, or the end if this read took the last one after feedEnd().
        offerBytes();
        return ssize_t(count);
    }

    bool hasBytesAvailable() override { return isOpenForUse(streamStatus()) && state_->unread() > 0; }

    // Signals bytes or the end, if the stream is open and nothing is outstanding.
    void offerBytes() {
        if (!isOpenForUse(streamStatus()) || state_->bytesSignalled) return;
        if (state_->unread() > 0) {
            state_->bytesSignalled = true;
            deliverLater(StreamEventHasBytesAvailable);
        } else if (state_->ended) {
            // The end shares the flag with bytes, so a repeated feedEnd() does not queue a second
            // end event before a read.
            state_->bytesSignalled = true;
            deliverLater(StreamEventEndEncountered);
        }
    }

    void failLater(Error error) {
        performLater([this, error = std::move(error)] {
            // The error is set before the event goes out, so a handler can already look it up.
            setError(std::make_shared<Error>(error));
            deliver(StreamEventErrorOccurred);
        });
    }

private:
    std::shared_ptr<MemoryStreamPair::State> state_;
};

class MemoryOutputStream final : public OutputStream {
public:
    explicit MemoryOutputStream(std::shared_ptr<MemoryStreamPair::State> state) : state_(std::move(state)) {}

    void open() override {
        if (streamStatus() != StreamStatus::NotOpen) return;
        setStatus(StreamStatus::Opening);
        performLater([this] {
            deliver(StreamEventOpenCompleted);
            // Queued directly, since offerSpace() would stay silent: no write has fallen short
            // yet, so spaceWanted is false.
            if (isOpenForUse(streamStatus())) deliverLater(StreamEventHasSpaceAvailable);
        });
    }

    void close() override {
        cancelLaterEvents();
        setStatus(StreamStatus::Closed);
    }

    ssize_t write(const uint8_t* buffer, size_t length) override {
        if (!isOpenForUse(streamStatus())) return -1;
        size_t count = std::min(length, room());
        state_->written.insert(state_->written.end(), buffer, buffer + count);
        // With a capacity of 8 and 5 bytes waiting, a write of 6 takes 3 and sets this flag. A
        // full stream returns 0 and sets it too.
        if (count < length) state_->spaceWanted = true;
        return ssize_t(count);
    }

    bool hasSpaceAvailable() override { return isOpenForUse(streamStatus()) && room() > 0; }

    void offerSpace() {
        // If there is still no room the flag stays set, so a later call can send the event.
        if (!isOpenForUse(streamStatus()) || !state_->spaceWanted || room() == 0) return;
        state_->spaceWanted = false;
        deliverLater(StreamEventHasSpaceAvailable);
    }

    void failLater(Error error) {
        performLater([this, error = std::move(error)] {
            setError(std::make_shared<Error>(error));
            deliver(StreamEventErrorOccurred);
        });
    }

private:
    size_t room() const {
        // The capacity can be lowered below what is already waiting, say to 4 with 10 bytes
        // written; the comparison gives 0 there instead of a huge unsigned difference.
        return state_->written.size() >= state_->capacity ? 0 : state_->capacity - state_->written.size();
    }

    std::shared_ptr<MemoryStreamPair::State> state_;
};

}  // namespace detail

using detail::MemoryInputStream;
using detail::MemoryOutputStream;

std::shared_ptr<MemoryStreamPair> MemoryStreamPair::create() {
    auto pair = std::make_shared<MemoryStreamPair>();
    pair->state_ = std::make_shared<State>();
    auto input = std::make_shared<MemoryInputStream>(pair->state_);
    auto output = std::make_shared<MemoryOutputStream>(pair->state_);
    pair->state_->inputStream = input;
    pair->state_->outputStream = output;
    pair->input_ = input;
    pair->output_ = output;
    return pair;
}

std::shared_ptr<InputStream> MemoryStreamPair::inputStream() const { return input_; }

std::shared_ptr<OutputStream> MemoryStreamPair::outputStream() const { return output_; }

Stream::PairProvider MemoryStreamPair::providerFor(std::shared_ptr<MemoryStreamPair> pair) {
    return [pair = std::move(pair)](const std::string&, long, std::shared_ptr<InputStream>* in,
                                    std::shared_ptr<OutputStream>* out) {
        *in = pair->inputStream();
        *out = pair->outputStream();
    };
}

void MemoryStreamPair::feed(const uint8_t* bytes, size_t length) {
    state_->input.insert(state_->input.end(), bytes, bytes + length);
    if (auto input = state_->inputStream.lock()) input->offerBytes();
}

void MemoryStreamPair::feedEnd() {
    state_->ended = true;
    if (auto input = state_->inputStream.lock()) input->offerBytes();
}

void MemoryStreamPair::fail(Error error) {
    if (auto input = state_->inputStream.lock()) input->failLater(error);
    if (auto output = state_->outputStream.lock()) output->failLater(error);
}

Data MemoryStreamPair::takeWritten() {
    Data taken;
    // The swap leaves written empty before offerSpace() measures the room.
    taken.swap(state_->written);
    if (auto output = state_->outputStream.lock()) output->offerSpace();
    return taken;
}

void MemoryStreamPair::setWriteCapacity(size_t bytes) {
    state_->capacity = bytes;
    if (auto output = state_->outputStream.lock()) output->offerSpace();
}

}  // namespace foundation
