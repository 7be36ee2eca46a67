#pragma once
// EndPointConfig: the endpoints a screen can ask for, each with its path (from Routes)
// and method. Every endpoint's baseURL is the call-manager base URL (the router replaces
// it for the central-service and bank paths), its task a plain request, its headers none.
//
// A value that converts from its case: EndPointConfig e = EndPointConfig::OutboundCall.

#include "app/Network/EndPoint/EndPointTypeProtocol.h"

class EndPointConfig final : public EndPointTypeProtocol {
public:
    enum Case {
        Notification,
        Callback,
        Authentication,
        AgentLogin,
        OutboundCall,
        AgentSSNVerification,
        AgentDOBVerification,
        AgentAddressVerification,
        AgentFraudNotification,
        ClientRegistration,
        NotificationResponse,
    };

    EndPointConfig(Case value) : value_(value) {}
    Case value() const { return value_; }
    bool operator==(const EndPointConfig& other) const { return value_ == other.value_; }

    // The URL of the stored call-manager base URL; when that text is no URL, prints "Base
    // URL could not be configured" and answers nothing.
    std::optional<foundation::URL> baseURL() const override;
    std::string path() const override;
    HTTPMethod httpMethod() const override;
    HTTPSTask task() const override { return HTTPSTask::request(); }
    HTTPHeaders headers() const override { return {}; }

private:
    Case value_;
};
