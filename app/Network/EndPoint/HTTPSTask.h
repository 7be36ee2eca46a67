#pragma once
// HTTPSTask: what an endpoint sends: a plain request, or one with body parameters, URL
// parameters and additional headers. Every endpoint of the app is a plain request.

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "app/Network/ParameterEncoder.h"

using HTTPHeaders = std::map<std::string, std::string>;

struct HTTPSTask {
    struct Request {
        bool operator==(const Request&) const = default;
    };
    struct RequestParameters {
        std::optional<Parameters> bodyParameters;
        std::optional<Parameters> urlParameters;
        std::optional<HTTPHeaders> additionalHeaders;
        bool operator==(const RequestParameters&) const = default;
    };

    static HTTPSTask request() { return HTTPSTask{Request{}}; }

    std::variant<Request, RequestParameters> value;
    bool operator==(const HTTPSTask&) const = default;
};
