/*
 * Runs a loopback TCP server on which devices register a token by a text line and then receive
 * pushed payloads as lines of JSON. One thread polls the listener, the connections and a wake
 * pipe; it accepts, reads registrations and closes. Callers of push() write to the sockets from
 * their own threads, sharing the connection and device tables with it under one mutex. A failed
 * push only marks its connection and shuts it down, leaving the close to the polling thread.
 */
#include "testing/PushGateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <thread>

#include "platform/dispatch/Mutex.h"

namespace vedtest {
namespace {

constexpr std::string_view kRegisterPrefix = "register ";
constexpr size_t kMaxTokenLength = 1024;  // hexadecimal digits
// The longest legal line without its newline: 9 for the prefix, 1024 digits and 1 for a carriage
// return, 1034 bytes in all.
constexpr size_t kMaxLineLength = kRegisterPrefix.size() + kMaxTokenLength + 1;

// The token of a registration line, lower-case; empty when the line is no registration.
std::string tokenOfRegistration(std::string line) {
    // A line may end in "\r\n": "register AB12\r" gives the token "ab12".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.starts_with(kRegisterPrefix)) return {};
    std::string token = line.substr(kRegisterPrefix.size());
    if (token.empty() || token.size() > kMaxTokenLength) return {};
    for (char& c : token) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
        c = char(std::tolower(static_cast<unsigned char>(c)));
    }
    return token;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

}  // namespace

struct PushGateway::State {
    struct Connection {
        std::string pending;  // bytes of an unfinished line
        std::string token;    // empty until it registers
        bool closing = false;
    };

    // Set by start() before the gateway's thread runs and by stop() after it ends.
    int listener = -1;
    int wakeRead = -1, wakeWrite = -1;
    int port = 0;
    std::thread thread;

    mutable dispatch::Mutex mutex;
    bool stopping GUARDED_BY(mutex) = false;
    // A descriptor enters devices only once its connection has registered, and close() takes it
    // out of both tables, so each entry of devices has its connection here.
    std::map<int, Connection> connections GUARDED_BY(mutex);             // by descriptor
    std::vector<std::pair<std::string, int>> devices GUARDED_BY(mutex);  // token → descriptor, in registration order

    void run() EXCLUDES(mutex);
    void accept() EXCLUDES(mutex);
    void readFrom(int fd) REQUIRES(mutex);
    void close(int fd) REQUIRES(mutex);
    int deviceFor(const std::string& token) const REQUIRES(mutex);  // -1 when none
};

int PushGateway::State::deviceFor(const std::string& token) const {
    for (const auto& [registered, fd] : devices) {
        if (registered == token) return fd;
    }
    return -1;
}

void PushGateway::State::close(int fd) {
    // Matches by descriptor, not by token, so that closing one connection leaves any other
    // device's entry alone. References to the connection are dead afterwards: callers return at
    // once.
    std::erase_if(devices, [fd](const auto& device) { return device.second == fd; });
    connections.erase(fd);
    ::close(fd);
}

void PushGateway::State::accept() {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    dispatch::MutexLock lock(mutex);
    connections[fd] = Connection{};
}

void PushGateway::State::readFrom(int fd) {
    auto& connection = connections[fd];
    char buffer[512];
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        close(fd);
        return;
    }
    // EAGAIN or EINTR: nothing was read, and the next poll reports the socket again if bytes are
    // there.
    if (count < 0) return;
    connection.pending.append(buffer, size_t(count));
    size_t newline;
    // One read may hold several lines or part of one; what follows the last newline stays in
    // pending for the next read.
    while ((newline = connection.pending.find('\n')) != std::string::npos) {
        std::string token = tokenOfRegistration(connection.pending.substr(0, newline));
        connection.pending.erase(0, newline + 1);
        if (token.empty() || !connection.token.empty()) {
            close(fd);  // not the protocol: only one registration, then silence
            return;
        }
        // The newest registration of a token wins, so a token stands in devices once at most. The
        // earlier descriptor cannot be this one, which has no token yet, and erasing another map
        // entry leaves the reference to this connection valid.
        if (int earlier = deviceFor(token); earlier >= 0) close(earlier);
        connection.token = token;
        devices.emplace_back(token, fd);
    }
    // Bounds what a peer that sends no newline can make us keep; complete lines were already taken
    // out above.
    if (connection.pending.size() > kMaxLineLength) close(fd);
}

void PushGateway::State::run() {
    for (;;) {
        // Rebuilt each round: the wake pipe and the listener keep places 0 and 1, connections
        // start at 2. The mutex is released before poll(), so pushes go on while the thread waits.
        std::vector<pollfd> polled{{wakeRead, POLLIN, 0}, {listener, POLLIN, 0}};
        {
            dispatch::MutexLock lock(mutex);
            if (stopping) return;
            for (const auto& [fd, connection] : connections) polled.push_back({fd, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (polled[0].revents) return;  // stop() woke us
        if (polled[1].revents & POLLIN) accept();
        dispatch::MutexLock lock(mutex);
        for (size_t i = 2; i < polled.size(); ++i) {
            // A connection polled this round may be gone already, closed when one before it in the
            // list registered the same token.
            if (!polled[i].revents || !connections.contains(polled[i].fd)) continue;
            if (connections[polled[i].fd].closing)
                close(polled[i].fd);
            else
                readFrom(polled[i].fd);
        }
    }
}

PushGateway::PushGateway() : state_(std::make_shared<State>()) {}

PushGateway::~PushGateway() { stop(); }

bool PushGateway::start(int port) {
    if (state_->thread.joinable()) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof address;
    int wake[2];
    // pipe2 comes last in the chain, so a failure anywhere leaves only the socket to close.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    state_->listener = fd;
    state_->wakeRead = wake[0];
    state_->wakeWrite = wake[1];
    // Read back from the socket, since port 0 lets the system choose one.
    state_->port = ntohs(address.sin_port);
    // The raw pointer holds because the destructor calls stop(), which joins the thread before the
    // gateway lets go of its state.
    state_->thread = std::thread([state = state_.get()] { state->run(); });
    return true;
}

void PushGateway::stop() {
    if (!state_->thread.joinable()) return;
    {
        dispatch::MutexLock lock(state_->mutex);
        state_->stopping = true;
    }
    // The thread polls without a timeout, so the flag alone would not be seen until some socket
    // stirred. The mutex is free again by now: run() needs it to finish, and join() would
    // otherwise wait forever.
    char wake = 0;
    (void)!::write(state_->wakeWrite, &wake, 1);
    state_->thread.join();
    dispatch::MutexLock lock(state_->mutex);
    while (!state_->connections.empty()) state_->close(state_->connections.begin()->first);
    for (int fd : {state_->listener, state_->wakeRead, state_->wakeWrite}) ::close(fd);
    state_->listener = state_->wakeRead = state_->wakeWrite = -1;
}

int PushGateway::port() const { return state_->port; }

std::string PushGateway::address() const { return "127.0.0.1:" + std::to_string(state_->port); }

bool PushGateway::push(const std::string& deviceToken, const foundation::Dictionary& payload) {
    auto json = foundation::Value(payload).toJSON();
    if (!json) return false;
    std::string line = *json + "\n";
    dispatch::MutexLock lock(state_->mutex);
    int fd = state_->deviceFor(lowercased(deviceToken));
    // The test for a negative descriptor comes first, as indexing the map with -1 would insert an
    // entry.
    if (fd < 0 || state_->connections[fd].closing) return false;
    // Does not wait for a slow device, as the mutex is held; a full socket buffer counts as a
    // failed push. True means the system took the whole line, not that the device has read it.
    ssize_t sent = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent == ssize_t(line.size())) return true;
    // Half a line would corrupt the stream: the device loses its connection instead. The
    // gateway's thread closes it (it is the only one that closes descriptors).
    state_->connections[fd].closing = true;
    ::shutdown(fd, SHUT_RDWR);
    return false;
}

std::vector<std::string> PushGateway::registeredTokens() const {
    dispatch::MutexLock lock(state_->mutex);
    std::vector<std::string> tokens;
    for (const auto& device : state_->devices) {
        // A connection whose push failed stays in devices until the gateway's thread closes it,
        // but no longer counts as registered.
        if (!state_->connections.at(device.second).closing) tokens.push_back(device.first);
    }
    return tokens;
}

}  // namespace vedtest
