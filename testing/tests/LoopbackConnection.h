#pragma once
// For the fakes' own tests: a raw client connection to a fake's loopback port, which sends just
// what it is given (a registration line, half a request, nothing), and a stop timed against the
// fakes' patience with a client that does not send (testing/FakeServerSockets.h).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string_view>
#include <thread>

#include "testing/Patience.h"

namespace vedtest {

class LoopbackConnection {
public:
    // Connects to 127.0.0.1:`port` and sends `bytes`.
    explicit LoopbackConnection(int port, std::string_view bytes = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    ~LoopbackConnection() { ::close(fd_); }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    bool connected() const { return connected_; }  // and `bytes` sent whole
    int fd() const { return fd_; }
    int localPort() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohs(local.sin_port) : -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Runs `stop` on a thread of its own; true when it returned before half of kHangSeconds had
// passed. A fake waits that long for a client to send its request, so only a stop that waits
// for such a client takes as long.
inline bool stopsWithoutWaitingForSilentClients(const std::function<void()>& stop) {
    std::packaged_task<void()> task(stop);
    auto stopped = task.get_future();
    std::thread stopping(std::move(task));
    const bool prompt = stopped.wait_for(std::chrono::duration<double>(kHangSeconds / 2)) == std::future_status::ready;
    stopping.join();
    return prompt;
}

}  // namespace vedtest
