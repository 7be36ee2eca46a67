#pragma once
// NetworkRouter: what sends a request for an endpoint and hands back the platform's raw
// reply (optional data, optional URL response, optional error), unchanged.

#include <concepts>
#include <optional>
#include <string>

#include "app/Network/EndPoint/EndPointTypeProtocol.h"
#include "app/Network/ParameterEncoder.h"
#include "platform/foundation/URLSession.h"

using NetworkRouterCompletion = foundation::DataTaskCompletion;

template <class EndPoint>
requires std::derived_from<EndPoint, EndPointTypeProtocol>
class NetworkRouter {
public:
    virtual ~NetworkRouter() = default;

    // Returns at once; `notification_id` is not used.
    virtual void request(const EndPoint& route, const std::optional<Parameters>& parameters,
                         const std::optional<std::string>& notification_id, NetworkRouterCompletion completion) = 0;
    virtual void cancelRequest() = 0;
};
