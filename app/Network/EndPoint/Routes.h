#pragma once
// Routes: the request paths, constant texts. The three attestation members hold the same
// text, so a comparison with agentSSNVerification matches all three attestation endpoints.

#include <string_view>

struct Routes {
    Routes() = delete;

    static constexpr std::string_view Notification = "/notification";
    static constexpr std::string_view scheduleCallback = "/notification/response/callback";
    static constexpr std::string_view Auth = "/status";
    static constexpr std::string_view AgentLogin = "/login";
    static constexpr std::string_view outboundCall = "/call/outbound";
    static constexpr std::string_view agentSSNVerification = "/customer/attestation";
    static constexpr std::string_view agentDOBVreification = "/customer/attestation";
    static constexpr std::string_view agentAddressVerification = "/customer/attestation";
    static constexpr std::string_view agentFraudNotification = "/queue";
    static constexpr std::string_view registerPhone = "/customer";
    static constexpr std::string_view attestationResponse = "/notification/response/attestation";
};
