#pragma once
// vedtest::PushGateway: the delivery side of the push service, on loopback, for the fake
// app servers. Nothing it does reaches past loopback.
//
// The line protocol (the device side is uikit::PushGatewayClient):
// - a device connects over TCP to 127.0.0.1:<port> and sends one line
//   "register <device token in hexadecimal>\n"; a later registration of the same token
//   replaces the earlier connection, and a connection may register once;
// - every push for that token then reaches the device as one line: the payload as
//   compact JSON followed by "\n".
// A connection that sends anything else, or a line longer than a token could be, is
// closed. Safe from any thread; stop() and the destructor close every connection.

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vedtest {

class PushGateway {
public:
    PushGateway();
    ~PushGateway();
    PushGateway(const PushGateway&) = delete;
    PushGateway& operator=(const PushGateway&) = delete;

    // Listens on 127.0.0.1 at `port` (0: an ephemeral port); false when it cannot.
    bool start(int port = 0);
    void stop();

    int port() const;
    std::string address() const;  // "127.0.0.1:<port>"

    // Sends the payload to the device registered with the token (compared without regard
    // to case); false when no such device is connected or the line could not be written
    // whole (the connection is then closed).
    bool push(const std::string& deviceToken, const foundation::Dictionary& payload);

    // The tokens of the connected devices, lower-case, in the order they registered.
    std::vector<std::string> registeredTokens() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vedtest
