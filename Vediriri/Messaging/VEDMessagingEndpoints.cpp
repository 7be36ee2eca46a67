/*
 * Turns environment variables into the service's addresses and keeps the answers in one
 * mutex-guarded record. The first getter call reads and parses its variable, and later calls copy
 * the kept answer, so a change to the environment shows only after resetForTesting. The parsing
 * itself is a pure function of the variable's text. The reset also clears state that other parts
 * of messaging keep, through their detail functions.
 */
#include "Vediriri/Messaging/VEDMessagingEndpoints.h"

#include <cstdlib>
#include <mutex>

#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Endpoint.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"

namespace {

constexpr char kDefaultSubscriptionsServer[] = "https://iid.vazuru.com/iid/register";
constexpr uint64_t kLargestPort = 65535;

// The answers worked out once per process.
struct Endpoints {
    // Guards both answers; each is filled under it, so concurrent first calls work the value out
    // once.
    dispatch::Mutex mutex;
    std::optional<VEDMessagingServerAddress> serverAddress GUARDED_BY(mutex);
    std::optional<std::string> subscriptionsServer GUARDED_BY(mutex);
};

Endpoints& endpoints() {
    // Built on first use and not torn down, so a getter called during process exit still finds a
    // live mutex.
    static foundation::NeverDestroyed<Endpoints> instance;
    return *instance;
}

VEDMessagingServerAddress serverAddress() {
    dispatch::MutexLock lock(endpoints().mutex);
    if (!endpoints().serverAddress) {
        const char* value = std::getenv(kVEDMessagingServerHostVariable);
        endpoints().serverAddress =
            VEDMessagingParseServerAddress(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // Returned by value while the lock is held, so a later reset cannot change what the caller
    // has.
    return *endpoints().serverAddress;
}

// The leading decimal digits as a port; nothing without digits or above the largest port,
// so that a number no socket can use falls back to the default port like a missing one.
std::optional<uint64_t> leadingPort(const std::string& text) {
    uint64_t value = 0;
    size_t digits = 0;
    for (char character : text) {
        if (character < '0' || character > '9') break;
        value = value * 10 + uint64_t(character - '0');
        // Checked after each digit, which also keeps the sum from overflowing on a long run of
        // digits: 65535 passes, while 65536 gives nothing at its fifth digit.
        if (value > kLargestPort) return std::nullopt;
        ++digits;
    }
    // Tells "no digits" from a real 0, which comes back as 0 and is turned down by the caller.
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

VEDMessagingServerAddress VEDMessagingParseServerAddress(const std::optional<std::string>& value) {
    VEDMessagingServerAddress address{kVEDMessagingDefaultServerHost, kVEDMessagingDefaultServerPort};
    if (!value) return address;
    // Without a colon find gives npos and substr takes the whole text, so "example" is the host
    // and the port stays 5228.
    const std::string host = value->substr(0, value->find(':'));
    if (!host.empty()) address.host = host;
    const size_t lastColon = value->rfind(':');
    // Host and port use different colons: "example:1:443x" gives host "example" and port 443.
    // Without a colon the whole value is tried, so "5300" becomes both the host and the port.
    const auto port = leadingPort(lastColon == std::string::npos ? *value : value->substr(lastColon + 1));
    if (port && *port != 0) address.port = *port;
    return address;
}

std::string VEDMessagingServerHost() { return serverAddress().host; }

uint64_t VEDMessagingServerPort() { return serverAddress().port; }

std::string VEDMessagingSubscriptionsServer() {
    dispatch::MutexLock lock(endpoints().mutex);
    if (!endpoints().subscriptionsServer) {
        endpoints().subscriptionsServer =
            foundation::endpointURL(kVEDMessagingSubscriptionsServerVariable, kDefaultSubscriptionsServer);
    }
    return *endpoints().subscriptionsServer;
}

namespace vediriri_messaging {

// Forgets the kept answers, so the next getter reads the environment again, and returns the facade
// start, the shared proxy and the local message IDs to their initial state.
void resetForTesting() {
    dispatch::MutexLock lock(endpoints().mutex);
    endpoints().serverAddress.reset();
    endpoints().subscriptionsServer.reset();
    detail::forgetFacadeStart();
    detail::forgetSharedProxy();
    detail::restartLocalMessageIDs();
}

namespace {
// Registered with the shared reset registry at load; this file holds the state it resets.
const foundation::ResetRegistry::Registrar registeredMessagingReset(foundation::ResetRegistry::Layer::Messaging,
                                                                    &resetForTesting);
}  // namespace

}  // namespace vediriri_messaging
