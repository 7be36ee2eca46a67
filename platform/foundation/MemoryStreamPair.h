#pragma once
// foundation::MemoryStreamPair: an input and an output stream over memory, with the
// interface and the events of a socket stream pair (Stream.h), for tests and benchmarks.
// The caller plays the peer: it feeds the bytes the input stream reads, ends or fails
// the streams, and takes what the output stream wrote.
//
// Events, each on the scheduled run loop after the call that causes it:
// - open(): OpenCompleted; the output stream then gets HasSpaceAvailable (after the
//   OpenCompleted of an input stream opened in the same turn, as a socket pair's
//   handshake completes for both streams at once).
// - feed(): HasBytesAvailable, unless one is outstanding (sent and not yet followed by a
//   read); a read that leaves bytes unread brings another one.
// - feedEnd(): EndEncountered on the input stream once every fed byte has been read.
// - fail(error): ErrorOccurred on both streams with that error.
// - The output takes at most writeCapacity bytes that the peer has not taken yet
//   (unlimited at first); a write that took less than asked is followed by
//   HasSpaceAvailable as soon as takeWritten() or setWriteCapacity() makes room.
// Used on the run loop's thread only, like the streams themselves.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/Value.h"

namespace foundation {

class MemoryStreamPair {
public:
    static std::shared_ptr<MemoryStreamPair> create();

    std::shared_ptr<InputStream> inputStream() const;
    std::shared_ptr<OutputStream> outputStream() const;
    // A provider for Stream's pair seam that answers this pair's streams, whatever host
    // and port are asked for; it keeps the pair alive.
    static Stream::PairProvider providerFor(std::shared_ptr<MemoryStreamPair> pair);

    void feed(const uint8_t* bytes, size_t length);
    void feed(const Data& bytes) { feed(bytes.data(), bytes.size()); }
    void feed(std::string_view bytes) { feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); }
    void feedEnd();
    void fail(Error error);

    // What the output stream wrote since the last call; taking it makes room.
    Data takeWritten();
    void setWriteCapacity(size_t bytes);

    struct State;

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<InputStream> input_;
    std::shared_ptr<OutputStream> output_;
};

}  // namespace foundation
