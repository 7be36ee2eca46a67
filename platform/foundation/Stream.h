#pragma once
// foundation::Stream, InputStream, OutputStream: byte streams whose events arrive on a
// run loop, as the platform's streams do.
//
// A stream is made not open. Its owner sets a delegate (held weakly: the stream never
// keeps its owner alive), schedules it on a run loop, and opens it. From then on the
// delegate's stream(stream, event) runs on that loop's thread for:
//   OpenCompleted       once, when the stream is ready (for a socket: after connecting
//                       and, with TLS, after the handshake);
//   HasBytesAvailable   (input) when a read would give at least one byte; it comes again
//                       only after the owner has read, so an owner that reads until
//                       hasBytesAvailable() answers false hears of every byte;
//   HasSpaceAvailable   (output) once after opening, and after a write that the stream
//                       could not finish (it answered less than asked) as soon as it can
//                       take bytes again;
//   ErrorOccurred       the stream failed: status Error, streamError() tells why;
//   EndEncountered      the peer ended the stream: status AtEnd.
// No event comes before OpenCompleted, after close(), or while the stream is not
// scheduled. The delegate is kept alive for the length of each callback, and so is the
// stream itself: a delegate may close the stream, drop its last reference to it, or drop
// itself inside a callback.
//
// read(buffer, maxLength) answers the number of bytes read (at most maxLength); 0 when no
// byte can be read now or at the end (status AtEnd tells the two apart); -1 when the
// stream has failed or is not open. write(bytes, length) answers the number of bytes
// taken, 0 when none can be taken now, -1 when the stream has failed or is not open. A
// write that took less than asked is finished by writing the rest, starting with the
// bytes it did not take (TLS records are retried unchanged).
//
// Streams are used on the thread of the run loop they are scheduled on (the main one);
// they have no lock.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"

namespace foundation {

class RunLoop;

enum class StreamStatus {
    NotOpen = 0,
    Opening = 1,
    Open = 2,
    Reading = 3,
    Writing = 4,
    AtEnd = 5,
    Closed = 6,
    Error = 7
};

enum StreamEvent : unsigned {
    StreamEventNone = 0,
    StreamEventOpenCompleted = 1,
    StreamEventHasBytesAvailable = 2,
    StreamEventHasSpaceAvailable = 4,
    StreamEventErrorOccurred = 8,
    StreamEventEndEncountered = 16,
};

inline constexpr const char* NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";

// The socket security level of a socket stream pair (either stream; it applies to both).
// Without it, or with "None", the pair is plain TCP.
inline constexpr const char* NSStreamSocketSecurityLevelKey = "kCFStreamPropertySocketSecurityLevel";
inline constexpr const char* NSStreamSocketSecurityLevelNone = "kCFStreamSocketSecurityLevelNone";
inline constexpr const char* NSStreamSocketSecurityLevelNegotiatedSSL = "kCFStreamSocketSecurityLevelNegotiatedSSL";

// Error domains of stream failures: POSIX errors carry errno; a failed host lookup is
// kCFErrorDomainCFNetwork 2; a failed TLS handshake NSOSStatusErrorDomain -9807 when the
// peer's certificate was not trusted, -9806 otherwise.
inline constexpr const char* kCFErrorDomainCFNetwork = "kCFErrorDomainCFNetwork";
inline constexpr const char* NSOSStatusErrorDomain = "NSOSStatusErrorDomain";
inline constexpr long kCFHostErrorUnknown = 2;
inline constexpr long errSSLXCertChainInvalid = -9807;
inline constexpr long errSSLClosedAbort = -9806;

class Stream;
class InputStream;
class OutputStream;

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void stream(Stream& aStream, StreamEvent eventCode) = 0;
};

class Stream : public std::enable_shared_from_this<Stream> {
public:
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // A connected pair to host:port, made not open (nothing happens before open()). The
    // host is resolved and connected off the main thread when the first of the two is
    // opened. With the security level NegotiatedSSL the pair speaks TLS: the host name
    // goes out as SNI (an IP address is checked against the certificate's addresses
    // instead, TLS allows it no SNI) and must match the certificate, which must chain to
    // the system's trust store or to a certificate of the PEM file named by the
    // environment variable VED_TLS_CA_FILE (added to the system store, never replacing
    // it). Either result may be missing: no stream is made for an empty host or port 0.
    // From its open() until it has opened or failed, a stream of the pair counts as
    // pending work (dispatch/PendingWork.h), so a virtual-clock pump waits for it.
    static void getStreamsToHostWithName(const std::string& hostname, long port,
                                         std::shared_ptr<InputStream>* inputStream,
                                         std::shared_ptr<OutputStream>* outputStream);

    // Test seam (ScopedOverride.h): while a provider is installed, getStreamsToHostWithName
    // answers what it makes (a MemoryStreamPair's streams, say) instead of a socket pair.
    // Install it before the code under test asks for streams; foundation's reset clears it.
    using PairProvider =
        std::function<void(const std::string& hostname, long port, std::shared_ptr<InputStream>* inputStream,
                           std::shared_ptr<OutputStream>* outputStream)>;
    static TestSeam<PairProvider>& pairProviderForTesting();

    void setDelegate(std::weak_ptr<StreamDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<StreamDelegate> delegate() const { return delegate_.lock(); }

    // Answers whether the stream accepted the property (socket properties only before open()).
    virtual bool setProperty(const Value& property, std::string_view key);
    virtual std::optional<Value> propertyForKey(std::string_view key) const;

    // One run loop at a time; scheduling on another one moves the stream.
    void scheduleInRunLoop(RunLoop& runLoop, std::string_view mode);
    void removeFromRunLoop(RunLoop& runLoop, std::string_view mode);

    // open() on a stream that is not NotOpen does nothing; close() is final.
    virtual void open() = 0;
    virtual void close() = 0;

    StreamStatus streamStatus() const { return status_; }
    ErrorPtr streamError() const { return error_; }

protected:
    Stream() = default;

    void setStatus(StreamStatus status) { status_ = status; }
    void setError(ErrorPtr error) { error_ = std::move(error); }
    // Tells the delegate, if the stream is open (or opening, for OpenCompleted), scheduled
    // and not closed; ErrorOccurred and EndEncountered also set the status. The stream and
    // its delegate stay alive until the callback returns.
    void deliver(StreamEvent event);
    // Runs `block` in a later pass of the main run loop, unless the stream is gone by
    // then or cancelLaterEvents() came first.
    void performLater(std::function<void()> block);
    void deliverLater(StreamEvent event);
    void cancelLaterEvents();
    // Called when the stream is scheduled (true) or removed (false).
    virtual void scheduledChanged(bool /*scheduled*/) {}

private:
    std::weak_ptr<StreamDelegate> delegate_;
    RunLoop* runLoop_ = nullptr;
    StreamStatus status_ = StreamStatus::NotOpen;
    ErrorPtr error_;
    uint64_t laterGeneration_ = 0;
};

class InputStream : public Stream {
public:
    virtual ssize_t read(uint8_t* buffer, size_t maxLength) = 0;
    virtual bool hasBytesAvailable() = 0;
};

class OutputStream : public Stream {
public:
    virtual ssize_t write(const uint8_t* buffer, size_t length) = 0;
    virtual bool hasSpaceAvailable() = 0;
};

}  // namespace foundation
