/*
 * Turns the stored case into the parts a request is built from: base URL, path and method. path()
 * and httpMethod() each switch over the same enumerators, so a new case needs an entry in both.
 * OutboundCall, for example, gives "/call/outbound" with POST.
 */
#include "app/Network/EndPoint/EndPointConfig.h"

#include "app/Console.h"
#include "app/Network/EndPoint/Routes.h"
#include "app/Network/EndPoint/URLConstants.h"

std::optional<foundation::URL> EndPointConfig::baseURL() const {
    // The stored text is read afresh on each call, so a base URL changed in the settings counts
    // from the next call on.
    auto url = foundation::URL::fromString(URLConstants().getCMURL());
    if (!url) print("Base URL could not be configured");
    return url;
}

std::string EndPointConfig::path() const {
    switch (value_) {
        case Notification: return std::string(Routes::Notification);
        case Callback: return std::string(Routes::scheduleCallback);
        case Authentication: return std::string(Routes::Auth);
        case AgentLogin: return std::string(Routes::AgentLogin);
        case OutboundCall: return std::string(Routes::outboundCall);
        case AgentSSNVerification: return std::string(Routes::agentSSNVerification);
        case AgentDOBVerification: return std::string(Routes::agentDOBVreification);
        case AgentAddressVerification: return std::string(Routes::agentAddressVerification);
        case AgentFraudNotification: return std::string(Routes::agentFraudNotification);
        case ClientRegistration: return std::string(Routes::registerPhone);
        case NotificationResponse: return std::string(Routes::attestationResponse);
    }
    // Every enumerator returns above; only a value outside the enumeration gets here and has an
    // empty path.
    return {};
}

HTTPMethod EndPointConfig::httpMethod() const {
    switch (value_) {
        case Notification:
        case Callback:
        case Authentication:
        case NotificationResponse: return HTTPMethod::PUT;
        case AgentSSNVerification:
        case AgentDOBVerification:
        case AgentAddressVerification: return HTTPMethod::GET;
        case AgentLogin:
        case OutboundCall:
        case AgentFraudNotification:
        case ClientRegistration: return HTTPMethod::POST;
    }
    // Reached, as in path(), only by a value outside the enumeration.
    return HTTPMethod::POST;
}
