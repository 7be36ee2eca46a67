#pragma once
// Where cloud messaging finds the service, each worked out once per process from one
// environment variable (the messaging reset forgets the answers). Any thread.
//
// - The persistent connection: RAZ_MCS_HOST, "host:port". VEDMessagingParseServerAddress
//   is the rule: unset → the built-in host and port 5228; otherwise the host is the part
//   before the first ":" (the built-in host when that part is empty) and the port the
//   leading decimal digits of the part after the last ":" (the whole value without a
//   ":"); no digits, 0 or a number above 65535 give 5228, since narrowing a larger number
//   would silently pick another port.
// - Topic requests: RAZ_SERVER_ENDPOINT, used whole as the URL when set and not empty,
//   else the built-in HTTPS endpoint with the path "/iid/register".

#include <cstdint>
#include <optional>
#include <string>

inline constexpr const char kVEDMessagingServerHostVariable[] = "RAZ_MCS_HOST";
inline constexpr const char kVEDMessagingSubscriptionsServerVariable[] = "RAZ_SERVER_ENDPOINT";
inline constexpr const char kVEDMessagingDefaultServerHost[] = "messaging.vazuru.com";
inline constexpr uint64_t kVEDMessagingDefaultServerPort = 5228;

struct VEDMessagingServerAddress {
    std::string host;
    uint64_t port = kVEDMessagingDefaultServerPort;
    bool operator==(const VEDMessagingServerAddress&) const = default;
};

// The rule above, for the variable's value (nullopt: unset).
VEDMessagingServerAddress VEDMessagingParseServerAddress(const std::optional<std::string>& value);

std::string VEDMessagingServerHost();
uint64_t VEDMessagingServerPort();
std::string VEDMessagingSubscriptionsServer();
