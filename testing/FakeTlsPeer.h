#pragma once
// vedtest::FakeTlsPeer: a TLS listener on 127.0.0.1 (ephemeral port) that plays the far
// end of a socket stream pair in tests. Nothing it does reaches past loopback.
//
// - It presents a certificate of testCertificates() (TestCertificates.h): the one for
//   localhost and 127.0.0.1 by default, or the one for another host. Clients trust it
//   through VED_TLS_CA_FILE = testCertificates().caFile.
// - It serves the newest connection: a new client replaces the one before (which is
//   closed). received() holds every plain-text byte the current connection sent, in
//   order; connectionCount() counts accepted handshakes.
// - Commands run in order on the peer's thread against the current connection, and wait
//   for one when none is there yet: send(bytes, splitAt) writes the bytes, each piece
//   between two split offsets as its own TLS record, flushed before the next; close()
//   sends close_notify and closes the socket; reset() makes the kernel answer with a TCP
//   reset. reply(bytes), from the receive handler, writes on the connection whose bytes
//   the handler is given, and is dropped when that connection has gone before its turn
//   (an answer never reaches the next client; it stops counting as the connection ends).
// - A receive handler, if set, runs on the peer's thread with each chunk as it arrives
//   (after received() holds it); it may issue commands.
// - From a command's call until the client's side has had a look at what it did, and while
//   the handler runs, the peer counts as pending work (dispatch/PendingWork.h), so a
//   virtual-clock pump does not move time past it: the client runs on the main run loop,
//   so a command carried out keeps counting until that loop has made a whole pass after
//   it (two hops through the main queue), a pass that polls the client's socket with the
//   bytes written, or the close, already there. Bytes the client wrote are not counted
//   until the peer reads them.
// The destructor stops the thread and closes everything. All members are thread-safe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace vedtest {

class FakeTlsPeer {
public:
    enum class Identity { Localhost, OtherHost };

    explicit FakeTlsPeer(Identity identity = Identity::Localhost);
    ~FakeTlsPeer();
    FakeTlsPeer(const FakeTlsPeer&) = delete;
    FakeTlsPeer& operator=(const FakeTlsPeer&) = delete;

    uint16_t port() const;

    void send(std::vector<uint8_t> bytes, std::vector<size_t> splitAt = {});
    void send(std::string_view bytes, std::vector<size_t> splitAt = {});
    // From the receive handler only.
    void reply(std::vector<uint8_t> bytes);
    // Writes on the connection numbered `connection` (connectionCount() when it was
    // accepted), in order with the other commands, and is dropped when that connection has
    // gone before its turn, as a reply is.
    void sendOn(size_t connection, std::vector<uint8_t> bytes);
    void close();
    void reset();

    std::vector<uint8_t> received() const;
    // Waits in real time (off the run loop) until the current connection has sent at
    // least `count` bytes; answers whether it has. Bytes a client wrote reach the peer
    // without the client's run loop, and no pending work covers them on the way.
    bool waitForReceived(size_t count, double seconds) const;
    size_t connectionCount() const;
    bool isConnected() const;

    void setReceiveHandler(std::function<void(const std::vector<uint8_t>& chunk)> handler);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vedtest
