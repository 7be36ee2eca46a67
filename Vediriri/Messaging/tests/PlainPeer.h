#pragma once
// vedtest::messaging::PlainPeer: a listener on 127.0.0.1 (ephemeral port) that speaks no TLS, as a
// messaging service's port answered by something else would. Used from the test's thread, polled
// (no thread of its own); closes everything when it goes.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vedtest::messaging {

class PlainPeer {
public:
    PlainPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~PlainPeer() {
        for (int connection : open_) ::close(connection);
        ::close(listener_);
    }
    PlainPeer(const PlainPeer&) = delete;
    PlainPeer& operator=(const PlainPeer&) = delete;

    uint16_t port() const { return port_; }
    // Accepts the next connection, writes `answer` on it and, when `close`, closes it (else it stays open until the
    // peer goes); false while no client has connected.
    bool answer(const std::string& answer, bool close) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        if (!answer.empty()) EXPECT_EQ(::write(connection, answer.data(), answer.size()), ssize_t(answer.size()));
        if (close) {
            ::close(connection);
        } else {
            open_.push_back(connection);
        }
        return true;
    }

private:
    int listener_;
    uint16_t port_ = 0;
    std::vector<int> open_;
};

}  // namespace vedtest::messaging
