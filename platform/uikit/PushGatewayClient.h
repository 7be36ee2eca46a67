#pragma once
// uikit::PushGatewayClient: the device side of the push service when it runs on loopback
// (vedtest::PushGateway, started by the fake app servers).
//
// When the environment variable VED_PUSH_GATEWAY names a gateway ("host:port"), each
// device token that registration hands out is registered there: one TCP connection,
// the line "register <token in lower-case hexadecimal>\n", and then every line the
// gateway sends is a push payload as a JSON object, handed to the receiver on the
// client's own thread. Without the variable nothing happens. Registering the token that
// is already connected keeps the connection; another token replaces it.
//
// Pushes are untrusted: a line that is not a JSON object is logged and skipped, a line
// longer than kMaxLineLength ends the connection. A gateway that cannot be reached or
// that hangs up is logged; the app goes on without pushes until the next registration.
// Safe from any thread.

#include <cstddef>
#include <functional>

#include "platform/foundation/Value.h"

namespace uikit {

class PushGatewayClient {
public:
    static constexpr const char* kEnvironmentVariable = "VED_PUSH_GATEWAY";
    static constexpr size_t kMaxLineLength = 1 << 20;

    using Receiver = std::function<void(const foundation::Dictionary& payload)>;

    // Where pushes that are not silent go (the front end hands them to the notification centre).
    static void setReceiver(Receiver receiver);
    // The one way an arriving push enters the app, from any thread: a silent push (its "aps"
    // holds "content-available" 1) goes to the application's didReceiveRemoteNotification on
    // the main queue, any other to the receiver on the calling thread.
    static void deliverPush(const foundation::Dictionary& payload);

    static void registerDeviceToken(const foundation::Data& token);
    static bool isConnected();

    // Closes the connection and forgets the receiver.
    static void resetForTesting();
};

}  // namespace uikit
