#pragma once
// EndPointTypeProtocol: the description of one endpoint, as the router reads it.

#include <optional>
#include <string>

#include "app/Network/EndPoint/HTTPMethod.h"
#include "app/Network/EndPoint/HTTPSTask.h"
#include "platform/foundation/URL.h"

class EndPointTypeProtocol {
public:
    virtual ~EndPointTypeProtocol() = default;

    // Nothing when the base URL text does not form a URL: the request is then dropped.
    virtual std::optional<foundation::URL> baseURL() const = 0;
    virtual std::string path() const = 0;
    virtual HTTPMethod httpMethod() const = 0;
    virtual HTTPSTask task() const = 0;
    virtual HTTPHeaders headers() const = 0;

protected:
    EndPointTypeProtocol() = default;
    EndPointTypeProtocol(const EndPointTypeProtocol&) = default;
    EndPointTypeProtocol& operator=(const EndPointTypeProtocol&) = default;
};
