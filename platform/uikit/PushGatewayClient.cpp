/*
 * Keeps one TCP connection to a push gateway and turns the lines it sends into pushes for the app.
 * Registering a token ends the old connection, opens a new one, sends the token and starts a
 * reader thread, which splits the stream into lines and passes parsed payloads to deliverPush. The
 * receiver and the connection share one process-wide state under a mutex. A second mutex, taken
 * first, keeps registrations apart, so isConnected and delivery need not wait while one connects.
 */
#include "platform/uikit/PushGatewayClient.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIApplication.h"

namespace uikit {
namespace {

struct Connection {
    int fd = -1;
    bool open = false;  // the reader has not closed fd yet
    std::string token;
    // Stays joinable after its function returns, and destroying or overwriting a joinable
    // std::thread terminates the process, so disconnect moves it out and joins it first.
    std::thread reader;
};

struct State {
    dispatch::Mutex registering;  // one registration (or reset) at a time; guards no field
    dispatch::Mutex mutex;
    PushGatewayClient::Receiver receiver GUARDED_BY(mutex);
    Connection connection GUARDED_BY(mutex);
};

// Never destroyed: a reader thread may still run when the process ends.
State& state() {
    static State* instance = new State;
    return *instance;
}

std::optional<std::string> gatewayAddress() {
    const char* value = std::getenv(PushGatewayClient::kEnvironmentVariable);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// A connected socket to "host:port", or -1.
int connectTo(const std::string& address) {
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) return -1;
    std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
        fd = ::socket(candidate->ai_family, candidate->ai_socktype | SOCK_CLOEXEC, candidate->ai_protocol);
        if (fd >= 0 && ::connect(fd, candidate->ai_addr, candidate->ai_addrlen) != 0) {
            ::close(fd);
            // Back to -1 so that the loop tries the next address; it ends at the first one that
            // connects.
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

void deliver(const std::string& line) {
    auto payload = foundation::Value::fromJSON(line);
    if (!payload || !payload->isDictionary()) {
        foundation::NSLog("Push gateway: skipped a push that is not a JSON object");
        return;
    }
    PushGatewayClient::deliverPush(*payload->dictionary());
}

// A missing "aps", an "aps" that is not a dictionary, or a value that is not a number makes the
// push an ordinary one for the receiver.
bool isSilent(const foundation::Dictionary& payload) {
    auto aps = payload.find("aps");
    if (aps == payload.end() || !aps->second.isDictionary()) return false;
    auto available = aps->second.dictionary()->find("content-available");
    return available != aps->second.dictionary()->end() && available->second.isNumber() &&
           available->second.doubleValue() == 1;
}

void readPushes(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        pending.append(buffer, size_t(count));
        // One read may hold several lines or part of one: after "a\nb" arrives, "a" is delivered
        // and "b" waits in pending for its newline.
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            deliver(pending.substr(0, newline));
            pending.erase(0, newline + 1);
        }
        // Only an unfinished line is left here, so this bounds the memory used when no newline
        // comes.
        if (pending.size() > PushGatewayClient::kMaxLineLength) {
            foundation::NSLog("Push gateway: a push longer than %zu bytes ends the connection",
                              PushGatewayClient::kMaxLineLength);
            break;
        }
    }
    dispatch::MutexLock lock(state().mutex);
    if (state().connection.fd == fd && state().connection.open) {
        state().connection.open = false;
        ::close(fd);
    }
}

// Ends the current connection and waits for its reader. Called without the lock.
void disconnect() {
    std::thread reader;
    {
        dispatch::MutexLock lock(state().mutex);
        Connection& connection = state().connection;
        if (connection.open) ::shutdown(connection.fd, SHUT_RDWR);  // wakes the reader
        // Moved out so that the join below runs without the lock: the reader needs that lock to
        // close its descriptor, and joining while holding it would deadlock.
        reader = std::move(connection.reader);
    }
    if (reader.joinable()) reader.join();
    dispatch::MutexLock lock(state().mutex);
    Connection& connection = state().connection;
    if (connection.open) ::close(connection.fd);
    connection = Connection{};
}

}  // namespace

void PushGatewayClient::setReceiver(Receiver receiver) {
    dispatch::MutexLock lock(state().mutex);
    state().receiver = std::move(receiver);
}

void PushGatewayClient::deliverPush(const foundation::Dictionary& payload) {
    if (isSilent(payload)) {
        dispatch::Queue::main()->async(
            [payload] { UIApplication::sharedApplication()->didReceiveRemoteNotification(payload); });
        return;
    }
    PushGatewayClient::Receiver receiver;
    {
        dispatch::MutexLock lock(state().mutex);
        // Copied so that it is called outside the lock; a receiver that calls setReceiver does not
        // then wait for a lock its own thread holds.
        receiver = state().receiver;
    }
    if (receiver) receiver(payload);
}

void PushGatewayClient::registerDeviceToken(const foundation::Data& token) {
    auto address = gatewayAddress();
    if (!address) return;
    std::string hex = foundation::hexString(token);
    dispatch::MutexLock registering(state().registering);
    {
        dispatch::MutexLock lock(state().mutex);
        if (state().connection.open && state().connection.token == hex) return;
    }
    disconnect();
    int fd = connectTo(*address);
    std::string registration = "register " + hex + "\n";
    // MSG_NOSIGNAL turns a gateway that has hung up into an error from send instead of a SIGPIPE,
    // which by default ends the process. On failure the connection stays as disconnect left it, so
    // isConnected answers false.
    if (fd < 0 || ::send(fd, registration.data(), registration.size(), MSG_NOSIGNAL) != ssize_t(registration.size())) {
        if (fd >= 0) ::close(fd);
        foundation::NSLog("Push gateway %@ cannot be reached: no pushes will arrive", *address);
        return;
    }
    // Held until the reader is stored: a reader whose first recv ends at once has to wait, then
    // finds its own descriptor recorded and closes it.
    dispatch::MutexLock lock(state().mutex);
    state().connection.fd = fd;
    state().connection.open = true;
    state().connection.token = hex;
    state().connection.reader = std::thread(readPushes, fd);
}

bool PushGatewayClient::isConnected() {
    dispatch::MutexLock lock(state().mutex);
    return state().connection.open;
}

void PushGatewayClient::resetForTesting() {
    dispatch::MutexLock registering(state().registering);
    disconnect();
    dispatch::MutexLock lock(state().mutex);
    state().receiver = nullptr;
}

}  // namespace uikit
