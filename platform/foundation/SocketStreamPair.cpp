// The socket stream pair of Stream::getStreamsToHostWithName: two streams over one
// connection that resolves off the main thread, connects without blocking and, with the
// security level set, runs a non-blocking TLS client, all driven by the main run loop.

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/detail/TlsClient.h"

namespace foundation {
namespace {

class SocketInputStream;
class SocketOutputStream;

// A copy of one lookup result, which outlives the list that getaddrinfo allocated. The length goes
// with it because connect needs the real size for the family: on Linux 16 bytes for IPv4 and 28
// for IPv6, not the size of sockaddr_storage.
struct ResolvedAddress {
    sockaddr_storage address;
    socklen_t length;
};

// An interrupted call counts as blocked: the callers do not retry at once but wait for the run
// loop to report the socket ready again.
bool socketCallWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

ErrorPtr posixFailure(int code) { return std::make_shared<Error>(posixError(code)); }

// The one connection behind a pair. It owns the socket, the TLS session, the run-loop
// source and the pending-work mark; both streams share it and it knows them weakly.
// Everything runs on the main run loop's thread, except the host lookup, which works on
// copies and hands its result back through the main queue.
class SocketConnection : public std::enable_shared_from_this<SocketConnection> {
public:
    SocketConnection(std::string host, long port) : host_(std::move(host)), port_(port) {}
    ~SocketConnection() { teardown(); }

    std::weak_ptr<SocketInputStream> input;
    std::weak_ptr<SocketOutputStream> output;

    bool setSecurityLevel(const Value& level);
    std::optional<Value> securityLevel() const;

    void streamOpened(Stream& stream);
    void streamClosed();

    ssize_t read(uint8_t* buffer, size_t maxLength);
    bool hasBytesAvailable();
    ssize_t write(const uint8_t* buffer, size_t length);
    bool hasSpaceAvailable() const { return state_ == State::Open && !spaceWanted_; }

private:
    // The normal path runs from Idle to Open in this order; Connecting is skipped when connect
    // succeeds at once, and Handshaking when the pair is not secure. Failed and Closed are final:
    // no method leaves them, so a pair cannot be connected a second time.
    enum class State { Idle, Resolving, Connecting, Handshaking, Open, Failed, Closed };

    void start();
    void resolved(std::vector<ResolvedAddress> addresses, int lookupStatus);
    void connectNext();
    void connected();
    void handshake();
    void becomeOpen();
    void followOpening(Stream& stream);
    void onReady(short revents);
    void pumpInput();
    void inputEnded();
    void fail(ErrorPtr error);
    void watch(short events);
    void updateWatch();
    void teardown();
    bool anyStreamInUse() const;

    const std::string host_;
    const long port_;
    bool secure_ = false;
    std::optional<Value> securityLevel_;

    State state_ = State::Idle;
    // Kept after the failure so that a stream opened later can report the same error.
    ErrorPtr error_;
    std::vector<ResolvedAddress> addresses_;
    // Index of the next address to try. It only moves forward, so each address gets one attempt.
    size_t nextAddress_ = 0;
    // What is reported once no address is left: the error of the latest failed attempt.
    int lastConnectErrno_ = ECONNREFUSED;
    int fd_ = -1;
    detail::SslPtr ssl_;
    short handshakeEvents_ = 0;
    // 0 means that no source is registered. watched_ holds the events of the registered source and
    // is 0 without one.
    RunLoop::SourceId source_ = 0;
    short watched_ = 0;
    std::optional<dispatch::Activity> opening_;  // pending work until open or failed

    // Once set it stays set. A socket at its end remains readable, so watching it for input
    // further would wake the loop on every pass.
    bool inputEnded_ = false;
    bool readSignalled_ = false;  // bytes-available sent, no read since
    // A TLS read can need to send first. This asks for POLLOUT on behalf of the reader, separately
    // from spaceWanted_, which does so for the writer.
    bool readWantsWrite_ = false;
    bool spaceWanted_ = false;  // a write was cut short
};

// What both directions share: the connection, the security-level property, opening,
// closing, and the hooks the connection uses to deliver events on the stream's loop.
template <class Direction>
class SocketStream : public Direction {
public:
    explicit SocketStream(std::shared_ptr<SocketConnection> connection) : connection_(std::move(connection)) {}
    // By now the connection's weak pointer to this stream has expired, so the stream no longer
    // counts as in use and the connection is torn down unless the partner still needs it.
    ~SocketStream() override { connection_->streamClosed(); }

    bool setProperty(const Value& property, std::string_view key) override {
        // Either stream sets the level for the whole pair. It must come before both are opened:
        // this stream's status is checked here, the connection's Idle state in setSecurityLevel.
        return key == NSStreamSocketSecurityLevelKey && this->streamStatus() == StreamStatus::NotOpen &&
               connection_->setSecurityLevel(property);
    }
    std::optional<Value> propertyForKey(std::string_view key) const override {
        return key == NSStreamSocketSecurityLevelKey ? connection_->securityLevel() : std::nullopt;
    }
    void open() override {
        if (this->streamStatus() != StreamStatus::NotOpen) return;
        // The status changes before the connection is told, because isInUse() goes by it: a stream
        // still marked NotOpen would miss a failure and would not keep the connection up.
        this->setStatus(StreamStatus::Opening);
        connection_->streamOpened(*this);
    }
    void close() override {
        if (this->streamStatus() == StreamStatus::Closed) return;
        // Events still queued are dropped first. The status must be Closed before streamClosed()
        // runs, since that call decides by status whether any stream still needs the socket.
        this->cancelLaterEvents();
        this->setStatus(StreamStatus::Closed);
        connection_->streamClosed();
    }

    void signal(StreamEvent event) { this->deliver(event); }
    void signalLater(StreamEvent event) { this->deliverLater(event); }
    void runLater(std::function<void()> block) { this->performLater(std::move(block)); }
    void failLater(ErrorPtr error) {
        this->performLater([this, error] {
            // The error is set before the event goes out, so a delegate handling the event can
            // already read it.
            this->setError(error);
            this->deliver(StreamEventErrorOccurred);
        });
    }

protected:
    std::shared_ptr<SocketConnection> connection_;
};

class SocketInputStream final : public SocketStream<InputStream> {
public:
    using SocketStream::SocketStream;

    ssize_t read(uint8_t* buffer, size_t maxLength) override {
        // After the end a read answers 0; in any other status but Open it answers -1 without
        // touching the connection.
        if (streamStatus() == StreamStatus::AtEnd) return 0;
        if (streamStatus() != StreamStatus::Open) return -1;
        return connection_->read(buffer, maxLength);
    }
    bool hasBytesAvailable() override {
        return streamStatus() == StreamStatus::Open && connection_->hasBytesAvailable();
    }
};

class SocketOutputStream final : public SocketStream<OutputStream> {
public:
    using SocketStream::SocketStream;

    ssize_t write(const uint8_t* buffer, size_t length) override {
        if (streamStatus() != StreamStatus::Open) return -1;
        return connection_->write(buffer, length);
    }
    bool hasSpaceAvailable() override {
        return streamStatus() == StreamStatus::Open && connection_->hasSpaceAvailable();
    }
};

// An input stream at its end still counts, so it keeps the connection until it is closed too. A
// stream not yet opened does not count, and neither does a missing one.
bool isInUse(const Stream* stream) {
    if (!stream) return false;
    auto status = stream->streamStatus();
    return status == StreamStatus::Opening || status == StreamStatus::Open || status == StreamStatus::AtEnd;
}

// ---- Settings and opening ----

bool SocketConnection::setSecurityLevel(const Value& level) {
    if (state_ != State::Idle || !level.isString()) return false;
    const std::string& name = *level.string();
    if (name != NSStreamSocketSecurityLevelNone && name != NSStreamSocketSecurityLevelNegotiatedSSL) return false;
    securityLevel_ = level;
    secure_ = name == NSStreamSocketSecurityLevelNegotiatedSSL;
    return true;
}

std::optional<Value> SocketConnection::securityLevel() const { return securityLevel_; }

// What opening a stream does depends on how far the pair has come: the first one starts the
// connection, one that joins during the attempt waits for becomeOpen(), and a later one is told
// the outcome, success or failure, through its own deferred call.
void SocketConnection::streamOpened(Stream& stream) {
    switch (state_) {
        case State::Idle: start(); break;
        case State::Open:
            if (auto* input = dynamic_cast<SocketInputStream*>(&stream)) {
                // The stream holds a reference to the connection, which is what lets the block use
                // both raw pointers. Going through runLater keeps the delegate from being called
                // inside open().
                input->runLater([this, input] {
                    input->signal(StreamEventOpenCompleted);
                    followOpening(*input);
                });
            } else if (auto* out = dynamic_cast<SocketOutputStream*>(&stream)) {
                out->runLater([this, out] {
                    out->signal(StreamEventOpenCompleted);
                    followOpening(*out);
                });
            }
            break;
        case State::Failed:
        case State::Closed: {
            // A pair that was closed without a failure has no stored error, so the late stream
            // gets ENOTCONN.
            ErrorPtr error = error_ ? error_ : posixFailure(ENOTCONN);
            if (auto* input = dynamic_cast<SocketInputStream*>(&stream)) input->failLater(error);
            if (auto* out = dynamic_cast<SocketOutputStream*>(&stream)) out->failLater(error);
            break;
        }
        default: break;  // opening completes for both streams together
    }
}

void SocketConnection::start() {
    state_ = State::Resolving;
    // Held across lookup, connect and handshake, so that a run loop on a virtual clock waits in
    // real time for them instead of moving on to its next deadline.
    opening_.emplace();
    // getaddrinfo blocks, so it runs on a global queue with copies of host and port. The weak
    // pointer lets the pair go away during a slow lookup; the result is then dropped.
    dispatch::globalQueue()->async([weak = weak_from_this(), host = host_, port = port_] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The port is passed as decimal text, such as "443", so no service name needs looking up.
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        int status = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
        std::vector<ResolvedAddress> addresses;
        // After a failed lookup the loop starts at null and the list stays empty; resolved() then
        // reports the failure.
        for (addrinfo* entry = status == 0 ? found : nullptr; entry; entry = entry->ai_next) {
            ResolvedAddress address{};
            std::memcpy(&address.address, entry->ai_addr, entry->ai_addrlen);
            address.length = entry->ai_addrlen;
            addresses.push_back(address);
        }
        if (found) freeaddrinfo(found);
        dispatch::Queue::main()->async([weak, addresses = std::move(addresses), status] {
            if (auto connection = weak.lock()) connection->resolved(addresses, status);
        });
    });
}

void SocketConnection::resolved(std::vector<ResolvedAddress> addresses, int lookupStatus) {
    // The streams may have been closed while the lookup ran, which leaves the state at Closed.
    if (state_ != State::Resolving) return;
    if (lookupStatus != 0 || addresses.empty()) {
        fail(std::make_shared<Error>(Error::withDescription(kCFErrorDomainCFNetwork, kCFHostErrorUnknown,
                                                            "The host could not be found: " + host_)));
        return;
    }
    addresses_ = std::move(addresses);
    connectNext();
}

// Tries the remaining addresses in the order of the lookup until one connects or is under way. An
// attempt that fails later comes back here from onReady(), which continues with the next address.
// With three addresses, of which the first is refused and the second is in progress, nextAddress_
// is 2 on return.
void SocketConnection::connectNext() {
    while (nextAddress_ < addresses_.size()) {
        const ResolvedAddress& address = addresses_[nextAddress_++];
        fd_ = ::socket(address.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastConnectErrno_ = errno;
            continue;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) {
            connected();
            return;
        }
        // The outcome is not known yet. The socket turns writable when the attempt ends, either
        // way, and onReady() then asks for the result.
        if (errno == EINPROGRESS) {
            state_ = State::Connecting;
            watch(POLLOUT);
            return;
        }
        lastConnectErrno_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
    fail(posixFailure(lastConnectErrno_));
}

// Reached with a connected socket, either straight from connect or after onReady() found no error.
// A plain pair is open at this point; a secure one has to finish its handshake before any stream
// hears of it.
void SocketConnection::connected() {
    int noDelay = 1;  // frames are small and each one is wanted at once
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    if (!secure_) {
        becomeOpen();
        return;
    }
    ErrorPtr error;
    ssl_ = detail::makeTlsClient(fd_, host_, &error);
    if (!ssl_) {
        fail(error);
        return;
    }
    state_ = State::Handshaking;
    handshake();
}

// One step of the handshake. SSL_connect picks up where it stopped, so onReady() calls this again
// each time the socket is ready for what the last step asked.
void SocketConnection::handshake() {
    int result = SSL_connect(ssl_.get());
    if (result == 1) {
        becomeOpen();
        return;
    }
    int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Stored rather than passed on, because updateWatch() works out the events anew from the
        // state on every call.
        handshakeEvents_ = error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT;
        updateWatch();
        return;
    }
    fail(detail::tlsHandshakeError(ssl_.get(), error));
}

void SocketConnection::becomeOpen() {
    // The state is Open before any event goes out, so a delegate can read or write from within its
    // open-completed callback.
    state_ = State::Open;
    opening_.reset();
    auto keep = shared_from_this();  // a delegate may release both streams in its callback
    auto out = output.lock();
    auto in = input.lock();
    // Every stream hears that it opened before any other event of the pair.
    if (out) out->signal(StreamEventOpenCompleted);
    if (in) in->signal(StreamEventOpenCompleted);
    // The state is checked again before each stream because a callback just made may have closed
    // the pair or run into a failure.
    if (out && state_ == State::Open) followOpening(*out);
    if (in && state_ == State::Open) followOpening(*in);
    updateWatch();
}

// Gives a newly opened stream its first readiness event. Output is told of space unless a write is
// already waiting for it; input is checked for bytes that arrived before it opened.
void SocketConnection::followOpening(Stream& stream) {
    if (stream.streamStatus() != StreamStatus::Open || state_ != State::Open) return;
    if (auto* out = dynamic_cast<SocketOutputStream*>(&stream)) {
        if (!spaceWanted_) out->signal(StreamEventHasSpaceAvailable);
    } else {
        pumpInput();
    }
    updateWatch();
}

// ---- Events ----

void SocketConnection::onReady(short revents) {
    auto keep = shared_from_this();
    switch (state_) {
        case State::Connecting: {
            int error = 0;
            socklen_t length = sizeof error;
            // A finished attempt shows as writable whether it worked or not; SO_ERROR holds the
            // result, 0 for success.
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) error = errno;
            if (error == 0) {
                connected();
            } else {
                lastConnectErrno_ = error;
                // The source must go before its descriptor is closed. This also resets watched_,
                // so that the next attempt, which asks for POLLOUT again and may get the same
                // descriptor number, registers a new source.
                watch(0);
                ::close(fd_);
                fd_ = -1;
                connectNext();
            }
            break;
        }
        case State::Handshaking: handshake(); break;
        case State::Open:
            // The reader's need is served before the writer's. Each later step looks at the state
            // again, since an event delivered by the one before may have closed the pair.
            if ((revents & POLLOUT) && readWantsWrite_) {
                readWantsWrite_ = false;
                pumpInput();
            }
            if ((revents & POLLOUT) && spaceWanted_ && state_ == State::Open) {
                // Cleared before the event, because the delegate may write inside it and set the
                // flag again when the socket fills up.
                spaceWanted_ = false;
                if (auto out = output.lock()) out->signal(StreamEventHasSpaceAvailable);
            }
            if ((revents & (POLLIN | POLLHUP | POLLERR)) && state_ == State::Open) {
                // While input is still wanted, pumpInput() finds data, end or error by itself.
                // Otherwise nobody reads, and a socket error has to be fetched here for the output
                // stream to learn of it.
                if (isInUse(input.lock().get()) && !inputEnded_) {
                    pumpInput();
                } else if (revents & POLLERR) {
                    int error = 0;
                    socklen_t length = sizeof error;
                    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
                    fail(posixFailure(error ? error : ECONNRESET));
                }
            }
            updateWatch();
            break;
        default: break;
    }
}

// Tells the input stream of a readable byte, the end or a failure, as the socket shows.
void SocketConnection::pumpInput() {
    auto in = input.lock();
    // One bytes-available event stands until the owner reads or looks, so a slow reader is not
    // told of the same bytes again and again.
    if (!in || in->streamStatus() != StreamStatus::Open || readSignalled_ || inputEnded_ || state_ != State::Open)
        return;
    uint8_t byte;
    if (ssl_) {
        // Peeking leaves the byte in place for the owner's read, and makes OpenSSL process the
        // record first: a readable socket alone does not mean that there is plain text.
        int result = SSL_peek(ssl_.get(), &byte, 1);
        if (result > 0) {
            // Set before the event, since a read inside the callback clears it; setting it
            // afterwards would undo that and leave the input unwatched.
            readSignalled_ = true;
            in->signal(StreamEventHasBytesAvailable);
            return;
        }
        int error = SSL_get_error(ssl_.get(), result);
        if (error == SSL_ERROR_WANT_READ) return;  // a partial record: wait for the rest
        if (error == SSL_ERROR_WANT_WRITE) {
            readWantsWrite_ = true;
            return;
        }
        if (error == SSL_ERROR_ZERO_RETURN || (error == SSL_ERROR_SYSCALL && detail::tlsSocketErrno(ssl_.get()) == 0)) {
            inputEnded();
        } else {
            fail(detail::tlsError(ssl_.get(), error));
        }
        return;
    }
    ssize_t peeked = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked > 0) {
        readSignalled_ = true;
        in->signal(StreamEventHasBytesAvailable);
    } else if (peeked == 0) {
        inputEnded();
    } else if (!socketCallWouldBlock(errno)) {
        fail(posixFailure(errno));
    }
}

// Ends the input direction only. The state stays Open, so the output stream can go on writing.
void SocketConnection::inputEnded() {
    inputEnded_ = true;
    if (auto in = input.lock()) in->signalLater(StreamEventEndEncountered);
    updateWatch();
}

// The first failure wins; later ones are ignored. The socket is no longer watched but stays
// allocated until teardown(). Streams hear of it through a deferred call, so a failing read or
// write returns to its caller before the error event.
void SocketConnection::fail(ErrorPtr error) {
    if (state_ == State::Failed || state_ == State::Closed) return;
    state_ = State::Failed;
    error_ = error;
    opening_.reset();
    watch(0);
    if (auto in = input.lock(); isInUse(in.get())) in->failLater(error);
    if (auto out = output.lock(); isInUse(out.get())) out->failLater(error);
}

// ---- Reading and writing ----

ssize_t SocketConnection::read(uint8_t* buffer, size_t maxLength) {
    if (state_ != State::Open) return state_ == State::Failed ? -1 : 0;
    // The owner has reacted to the last event, so updateWatch() may ask for input again.
    readSignalled_ = false;
    if (inputEnded_ || maxLength == 0) return 0;
    ssize_t count = 0;
    if (ssl_) {
        // SSL_read takes an int, so one call is capped at 1 << 30 bytes; a larger buffer is filled
        // by further reads.
        int result = SSL_read(ssl_.get(), buffer, int(std::min<size_t>(maxLength, 1 << 30)));
        if (result > 0) {
            count = result;
        } else {
            int error = SSL_get_error(ssl_.get(), result);
            if (error == SSL_ERROR_WANT_WRITE) readWantsWrite_ = true;
            if (error == SSL_ERROR_ZERO_RETURN ||
                (error == SSL_ERROR_SYSCALL && detail::tlsSocketErrno(ssl_.get()) == 0)) {
                inputEnded();
            } else if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                fail(detail::tlsError(ssl_.get(), error));
                return -1;
            }
        }
        // Plain text already decrypted shows no readiness on the socket: look again soon.
        if (SSL_pending(ssl_.get()) > 0) {
            // Reading a 1000-byte record with a 100-byte buffer leaves 900 bytes inside OpenSSL,
            // where poll cannot see them.
            if (auto in = input.lock()) in->runLater([this] { pumpInput(); });
        }
    } else {
        count = ::recv(fd_, buffer, maxLength, MSG_DONTWAIT);
        if (count == 0) {
            inputEnded();
        } else if (count < 0) {
            if (!socketCallWouldBlock(errno)) {
                fail(posixFailure(errno));
                return -1;
            }
            count = 0;
        }
    }
    updateWatch();
    return count;
}

bool SocketConnection::hasBytesAvailable() {
    if (state_ != State::Open || inputEnded_) return false;
    uint8_t byte;
    bool available;
    if (ssl_) {
        available = SSL_pending(ssl_.get()) > 0 || SSL_peek(ssl_.get(), &byte, 1) > 0;
        // A peek that fails can leave entries in the thread's OpenSSL error queue, and
        // SSL_get_error would misjudge a later call because of them.
        ERR_clear_error();
    } else {
        available = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    if (!available) {
        // The owner looked and found nothing: watch the socket again.
        readSignalled_ = false;
        updateWatch();
    }
    return available;
}

// Sends as much as the socket takes and answers that count. If 6000 of 10000 bytes fit, it answers
// 6000 and sets spaceWanted_; further writes answer 0 until onReady() sees the socket writable and
// signals space. The caller has to offer the remaining 4000 again.
ssize_t SocketConnection::write(const uint8_t* buffer, size_t length) {
    if (state_ != State::Open) return -1;
    size_t total = 0;
    while (total < length && !spaceWanted_) {
        if (ssl_) {
            int result = SSL_write(ssl_.get(), buffer + total, int(std::min<size_t>(length - total, 1 << 30)));
            if (result > 0) {
                total += size_t(result);
                continue;
            }
            int error = SSL_get_error(ssl_.get(), result);
            if (error == SSL_ERROR_WANT_WRITE) {
                spaceWanted_ = true;
                break;
            }
            fail(detail::tlsError(ssl_.get(), error));
            // Bytes already accepted are still counted; the caller learns of the failure from the
            // error event and from the next write, which answers -1.
            return total ? ssize_t(total) : -1;
        }
        // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would
        // end the process.
        ssize_t sent = ::send(fd_, buffer + total, length - total, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            total += size_t(sent);
        } else if (sent < 0 && socketCallWouldBlock(errno)) {
            spaceWanted_ = true;
        } else {
            fail(posixFailure(sent < 0 ? errno : EPIPE));
            return total ? ssize_t(total) : -1;
        }
    }
    updateWatch();
    return ssize_t(total);
}

// ---- The run-loop source ----

void SocketConnection::updateWatch() {
    short events = 0;
    switch (state_) {
        case State::Connecting: events = POLLOUT; break;
        case State::Handshaking: events = handshakeEvents_; break;
        case State::Open: {
            auto in = input.lock();
            // Input is not watched while an event is unanswered: the unread bytes would keep the
            // socket ready and the loop would never rest.
            if (in && in->streamStatus() == StreamStatus::Open && !readSignalled_ && !inputEnded_) events |= POLLIN;
            if (spaceWanted_ || readWantsWrite_) events |= POLLOUT;
            break;
        }
        default: break;
    }
    watch(events);
}

void SocketConnection::watch(short events) {
    // Nothing to do when the same events are already registered. The second test catches a source
    // that is missing although events are wanted.
    if (events == watched_ && (source_ != 0) == (events != 0)) return;
    if (source_) RunLoop::main().removeFileDescriptor(source_);
    source_ = 0;
    watched_ = events;
    if (!events || fd_ < 0) return;
    // The source holds the connection weakly, so a registered source does not keep it alive after
    // its streams are gone.
    source_ = RunLoop::main().addFileDescriptor(fd_, events, [weak = weak_from_this()](short revents) {
        if (auto connection = weak.lock()) connection->onReady(revents);
    });
}

// ---- Closing ----

bool SocketConnection::anyStreamInUse() const { return isInUse(input.lock().get()) || isInUse(output.lock().get()); }

// The socket is shared, so closing one stream leaves it up while the other is in use and just
// stops watching for the closed direction.
void SocketConnection::streamClosed() {
    if (!anyStreamInUse())
        teardown();
    else
        updateWatch();
}

// Releases everything in dependency order: the source before its descriptor is closed, the TLS
// session while the socket still exists. It may run more than once, first from streamClosed() and
// then from the destructor, since each step leaves its field empty.
void SocketConnection::teardown() {
    if (source_) RunLoop::main().removeFileDescriptor(source_);
    source_ = 0;
    watched_ = 0;
    opening_.reset();
    if (ssl_ && state_ == State::Open) SSL_shutdown(ssl_.get());  // best effort: one close_notify, no wait
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // Failed is kept, so that a stream opened afterwards still gets the stored error rather than
    // ENOTCONN.
    if (state_ != State::Failed) state_ = State::Closed;
}

// constinit makes the compiler insist on static initialisation, so the seam is usable before any
// code runs.
constinit TestSeam<Stream::PairProvider> pairProviderSeam;

}  // namespace

TestSeam<Stream::PairProvider>& Stream::pairProviderForTesting() { return pairProviderSeam; }

void Stream::getStreamsToHostWithName(const std::string& hostname, long port, std::shared_ptr<InputStream>* inputStream,
                                      std::shared_ptr<OutputStream>* outputStream) {
    // Cleared first, so that a rejected host or port leaves the caller with null streams.
    if (inputStream) inputStream->reset();
    if (outputStream) outputStream->reset();
    // An installed but empty function is passed over and a real connection is made. The provider
    // gets the caller's pointers as they are, null ones included.
    if (auto provider = pairProviderSeam.value(); provider && *provider) {
        (*provider)(hostname, port, inputStream, outputStream);
        return;
    }
    // Port 0 and port 65536 are both refused; 1 and 65535 are the outermost ones accepted.
    if (hostname.empty() || port <= 0 || port > 65535) return;
    // The streams own the connection and it refers back to them weakly, so there is no cycle: it
    // is destroyed with its last stream. Nothing is looked up until one of them is opened.
    auto connection = std::make_shared<SocketConnection>(hostname, port);
    if (inputStream) {
        auto input = std::make_shared<SocketInputStream>(connection);
        connection->input = input;
        *inputStream = input;
    }
    if (outputStream) {
        auto output = std::make_shared<SocketOutputStream>(connection);
        connection->output = output;
        *outputStream = output;
    }
}

}  // namespace foundation
