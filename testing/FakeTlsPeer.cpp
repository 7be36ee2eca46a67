/*
 * Plays a TLS server on one background thread, driven by queued commands. Sending, closing and
 * resetting each push a Command under the mutex and write to an eventfd; serve() then wakes from
 * its poll, takes the connection through accept, handshake and reading, and runs the queue in
 * order. The socket and the SSL object belong to that thread, while the received bytes, the queue
 * and the handler are shared under the mutex. A Command carries its own pending-work activity,
 * which ends when the command is discarded or, once carried out, after the main loop has looked.
 */
#include "testing/FakeTlsPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/dispatch/Queue.h"
#include "testing/Patience.h"
#include "testing/TestCertificates.h"

namespace vedtest {
namespace {

// How long a command waits for the client to take bytes before the connection counts as dead:
// a client on a loaded machine may be slow to read, only a stuck one never reads.
constexpr int kWriteWaitMilliseconds = int(kHangSeconds * 1000);

// Sorting lets one forward walk do the cutting; offsets that are 0 or repeated add no empty piece.
// Ten bytes with splitAt {7, 3, 3, 20} give the ranges 0-3, 3-7 and 7-10, the 20 being clamped to
// 10. Empty input still gives one empty piece, for which writeAll() writes nothing.
std::vector<std::vector<uint8_t>> cut(std::vector<uint8_t> bytes, std::vector<size_t> splitAt) {
    std::sort(splitAt.begin(), splitAt.end());
    std::vector<std::vector<uint8_t>> pieces;
    size_t start = 0;
    for (size_t offset : splitAt) {
        offset = std::min(offset, bytes.size());
        if (offset <= start) continue;
        pieces.emplace_back(bytes.begin() + long(start), bytes.begin() + long(offset));
        start = offset;
    }
    if (start < bytes.size() || pieces.empty()) pieces.emplace_back(bytes.begin() + long(start), bytes.end());
    return pieces;
}

// Keeps the activity counting until the main run loop has made a whole pass after now: the
// first hop runs in the next pass, the second in the one after, whose poll comes after now.
void countUntilTheMainLoopHasLooked(dispatch::Activity activity) {
    auto held = std::make_shared<dispatch::Activity>(std::move(activity));
    dispatch::Queue::main()->async([held] { dispatch::Queue::main()->async([held] {}); });
}

}  // namespace

struct FakeTlsPeer::Impl {
    struct Command {
        enum class Kind { Send, Close, Reset };
        Kind kind;
        std::vector<std::vector<uint8_t>> pieces;
        dispatch::Activity activity;  // pending work until carried out and looked at
        size_t connection = 0;        // the connection it answers; 0: the current or next one
    };

    int listenFd = -1;
    int wakeFd = -1;
    uint16_t port = 0;
    SSL_CTX* context = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};

    // The peer thread's own connection state.
    int fd = -1;
    SSL* ssl = nullptr;
    bool established = false;

    mutable dispatch::Mutex mutex;
    mutable std::condition_variable_any receivedChanged;
    std::vector<uint8_t> received GUARDED_BY(mutex);
    // Also the number of the current connection once its handshake is done. Numbers start at 1,
    // which leaves 0 free in Command as the mark for no particular connection.
    size_t connectionCount GUARDED_BY(mutex) = 0;
    bool connected GUARDED_BY(mutex) = false;
    std::deque<Command> commands GUARDED_BY(mutex);
    std::shared_ptr<std::function<void(const std::vector<uint8_t>&)>> handler GUARDED_BY(mutex);

    void wake() {
        uint64_t one = 1;
        ssize_t written = ::write(wakeFd, &one, sizeof one);
        (void)written;
    }

    void enqueue(Command command) {
        {
            dispatch::MutexLock lock(mutex);
            commands.push_back(std::move(command));
        }
        wake();
    }

    // Ends the current connection, and may be called when there is none, as accept() does for a
    // first client. Commands for no particular connection stay queued for the next client.
    void drop(bool resetConnection) {
        if (ssl) {
            if (!resetConnection && established) SSL_shutdown(ssl);
            SSL_free(ssl);
            ssl = nullptr;
        }
        if (fd >= 0) {
            if (resetConnection) {
                // Lingering switched on with a time of 0 makes close() discard unsent data and
                // send a RST instead of a FIN.
                linger abortive{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            ::close(fd);
            fd = -1;
        }
        established = false;
        std::deque<Command> gone;  // ends its pending work outside the lock
        dispatch::MutexLock lock(mutex);
        connected = false;
        // Replies answer a connection that is over now: none will ever be written, and
        // only a next connection would skip them, so they must stop counting here.
        auto replies = std::stable_partition(commands.begin(), commands.end(),
                                             [](const Command& command) { return command.connection == 0; });
        std::move(replies, commands.end(), std::back_inserter(gone));
        commands.erase(replies, commands.end());
    }

    // The accepted socket is non-blocking, so the handshake and reads return to the poll loop
    // instead of stalling it. The connection number moves on later, when handshake() succeeds.
    void accept() {
        int accepted = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (accepted < 0) return;
        drop(false);
        int noDelay = 1;  // each piece goes out at once, as its own segment
        setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        fd = accepted;
        ssl = SSL_new(context);
        SSL_set_fd(ssl, fd);
        SSL_set_accept_state(ssl);
        dispatch::MutexLock lock(mutex);
        received.clear();
    }

    // Answers the events the handshake waits for, or 0 once done (or failed and dropped).
    short handshake() {
        int result = SSL_accept(ssl);
        if (result == 1) {
            established = true;
            dispatch::MutexLock lock(mutex);
            ++connectionCount;
            connected = true;
            return 0;
        }
        int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ) return POLLIN;
        if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
        // SSL_get_error also looks at the thread's error queue, so entries left behind would
        // distort the verdict on later calls.
        ERR_clear_error();
        drop(false);  // the client refused us, or spoke no TLS
        return 0;
    }

    // Reads until OpenSSL wants more from the socket, because bytes it has already taken in no
    // longer show up in poll. After drop() ssl is null, so the loop must end there.
    void readAvailable() {
        uint8_t buffer[16384];
        for (;;) {
            int result = SSL_read(ssl, buffer, sizeof buffer);
            if (result <= 0) {
                int error = SSL_get_error(ssl, result);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                    ERR_clear_error();
                    drop(false);  // the client closed or reset
                }
                return;
            }
            std::vector<uint8_t> chunk(buffer, buffer + result);
            std::shared_ptr<std::function<void(const std::vector<uint8_t>&)>> current;
            {
                dispatch::MutexLock lock(mutex);
                received.insert(received.end(), chunk.begin(), chunk.end());
                // Copied under the lock and called outside it: the handler may call reply() or
                // received(), which take the same mutex, and the copy keeps the function alive if
                // it is replaced meanwhile.
                current = handler;
            }
            receivedChanged.notify_all();
            if (current) {
                dispatch::Activity handling;
                (*current)(chunk);
            }
        }
    }

    bool waitFor(short events) {
        pollfd entry{fd, events, 0};
        return ::poll(&entry, 1, kWriteWaitMilliseconds) > 0;
    }

    // Continues a piece from where the last SSL_write stopped. With partial writes on, a call may
    // return after one record, which holds at most 16384 bytes: a piece of 40000 can go out as
    // 16384, 16384 and 7232. On false, runCommands() drops the connection.
    bool writeAll(const std::vector<uint8_t>& piece) {
        size_t written = 0;
        while (written < piece.size()) {
            int result = SSL_write(ssl, piece.data() + written, int(piece.size() - written));
            if (result > 0) {
                written += size_t(result);
                continue;
            }
            int error = SSL_get_error(ssl, result);
            if ((error == SSL_ERROR_WANT_WRITE && waitFor(POLLOUT)) ||
                (error == SSL_ERROR_WANT_READ && waitFor(POLLIN))) {
                continue;
            }
            ERR_clear_error();
            return false;
        }
        return true;
    }

    // Takes each command under the lock but carries it out without it, so that other threads can
    // queue more during a slow write. A close or reset clears established, which stops the loop
    // and leaves later commands for the next connection.
    void runCommands() {
        for (;;) {
            std::optional<Command> command;
            {
                dispatch::MutexLock lock(mutex);
                if (commands.empty() || !established) return;
                command.emplace(std::move(commands.front()));
                commands.pop_front();
                // drop() has removed the replies queued by then; this catches one queued later,
                // such as a command for connection 2 met while 3 is current. The lock is released
                // before the skipped command and its activity are destroyed.
                if (command->connection != 0 && command->connection != connectionCount) continue;  // gone
            }
            switch (command->kind) {
                case Command::Kind::Send:
                    for (const auto& piece : command->pieces) {
                        if (!writeAll(piece)) {
                            drop(false);
                            break;
                        }
                    }
                    break;
                case Command::Kind::Close: drop(false); break;
                case Command::Kind::Reset: drop(true); break;
            }
            countUntilTheMainLoopHasLooked(std::move(command->activity));
        }
    }

    void serve() {
        short handshakeEvents = 0;
        while (!stopping) {
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
            if (fd >= 0) fds.push_back({fd, short(established ? POLLIN : handshakeEvents), 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                // Reading resets the eventfd's counter to 0, so several wakes may merge into one;
                // runCommands() therefore works through the queue rather than taking one command
                // per wake.
                uint64_t count;
                ssize_t consumed = ::read(wakeFd, &count, sizeof count);
                (void)consumed;
            }
            // A new client goes first. fds[2] describes the socket polled before, which accept()
            // may have closed, so its events are not used in this pass.
            if (fds[1].revents & POLLIN) {
                accept();
                handshakeEvents = handshake();
            } else if (fd >= 0 && fds.size() > 2 && fds[2].revents) {
                if (!established) {
                    handshakeEvents = handshake();
                } else {
                    readAvailable();
                }
            }
            // Tried whatever woke the poll, since a handshake just finished or a handler's reply
            // may have made commands ready.
            if (fd >= 0 && established) runCommands();
        }
        drop(false);
    }
};

FakeTlsPeer::FakeTlsPeer(Identity identity) : impl_(std::make_unique<Impl>()) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that resets must not end the test run
    const ServerCertificate& certificate =
        identity == Identity::Localhost ? testCertificates().localhost : testCertificates().otherHost;
    impl_->context = SSL_CTX_new(TLS_server_method());
    if (!impl_->context ||
        SSL_CTX_use_certificate_file(impl_->context, certificate.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(impl_->context, certificate.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("FakeTlsPeer: cannot load the test certificate");
    }
    SSL_CTX_set_mode(impl_->context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    impl_->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (impl_->listenFd < 0 || ::bind(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(impl_->listenFd, 8) != 0 ||
        ::getsockname(impl_->listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("FakeTlsPeer: cannot listen on loopback");
    }
    impl_->port = ntohs(address.sin_port);
    impl_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

// stopping is set before the wake, or serve() could return to a poll without a timeout and the
// join would hang. The thread uses the descriptors and the context until it is joined.
FakeTlsPeer::~FakeTlsPeer() {
    impl_->stopping = true;
    impl_->wake();
    impl_->thread.join();
    ::close(impl_->listenFd);
    ::close(impl_->wakeFd);
    SSL_CTX_free(impl_->context);
}

uint16_t FakeTlsPeer::port() const { return impl_->port; }

void FakeTlsPeer::send(std::vector<uint8_t> bytes, std::vector<size_t> splitAt) {
    impl_->enqueue(Impl::Command{Impl::Command::Kind::Send, cut(std::move(bytes), std::move(splitAt)), {}});
}

void FakeTlsPeer::send(std::string_view bytes, std::vector<size_t> splitAt) {
    send(std::vector<uint8_t>(bytes.begin(), bytes.end()), std::move(splitAt));
}

// Within the handler, connectionCount() is the number of the connection being read, because the
// thread running the handler is also the one that raises it.
void FakeTlsPeer::reply(std::vector<uint8_t> bytes) { sendOn(connectionCount(), std::move(bytes)); }

void FakeTlsPeer::sendOn(size_t connection, std::vector<uint8_t> bytes) {
    Impl::Command command{Impl::Command::Kind::Send, {std::move(bytes)}, {}};
    command.connection = connection;
    impl_->enqueue(std::move(command));
}

void FakeTlsPeer::close() { impl_->enqueue(Impl::Command{Impl::Command::Kind::Close, {}, {}}); }

void FakeTlsPeer::reset() { impl_->enqueue(Impl::Command{Impl::Command::Kind::Reset, {}, {}}); }

std::vector<uint8_t> FakeTlsPeer::received() const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->received;
}

// The count starts again with each accepted client, since accept() empties received. A count of 0
// answers true at once.
bool FakeTlsPeer::waitForReceived(size_t count, double seconds) const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->receivedChanged.wait_for(lock, std::chrono::duration<double>(seconds),
                                           [&]() REQUIRES(impl_->mutex) { return impl_->received.size() >= count; });
}

size_t FakeTlsPeer::connectionCount() const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->connectionCount;
}

bool FakeTlsPeer::isConnected() const {
    dispatch::MutexLock lock(impl_->mutex);
    return impl_->connected;
}

// An empty function is stored as null, which readAvailable() takes as no handler. A chunk already
// being handled finishes with the function it started with.
void FakeTlsPeer::setReceiveHandler(std::function<void(const std::vector<uint8_t>& chunk)> handler) {
    dispatch::MutexLock lock(impl_->mutex);
    impl_->handler =
        handler ? std::make_shared<std::function<void(const std::vector<uint8_t>&)>>(std::move(handler)) : nullptr;
}

}  // namespace vedtest
