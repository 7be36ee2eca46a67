#pragma once
// NetworkManager: the app's entry to the request layer. Every screen action makes a new
// value, so every request has its own Router.
//
// getAPICall() returns at once; the completion runs later on the shared URL session's
// callback queue (never the main thread) with the request result, a status text and an
// error text:
//   transport error                      (nothing, the error's localized description),
//                                        after "error != nil" is printed
//   status outside 200...299             (nothing, the NetworkResponses message)
//   2xx without data                     (nothing, "Response returned with no Data")
//   2xx with a body that is not JSON     (the status, "The response could not be decoded")
//   2xx with JSON (an object or array)   (the status, nothing)
// A transport error that comes with an HTTP response (the connection lost in the middle
// of the body) reports twice: the error first, then the response's row. A request that
// the router drops reports nothing. `notification_id` is taken and not used.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Network/EndPoint/EndPointConfig.h"
#include "app/Network/NetworkEnvironment.h"
#include "app/Network/Result.h"
#include "app/Network/Router.h"
#include "platform/foundation/URLResponse.h"

struct NetworkManager {
    static constexpr NetworkEnvironment environment = NetworkEnvironment::Production;

    using Completion = std::function<void(std::optional<std::string> status, std::optional<std::string> error)>;

    std::shared_ptr<Router<EndPointConfig>> router = std::make_shared<Router<EndPointConfig>>();

    void getAPICall(EndPointConfig requestType, std::optional<Parameters> parameters,
                    std::optional<std::string> notification_id, Completion completion) const;
    void getAPICall(EndPointConfig requestType, std::optional<Parameters> parameters, Completion completion) const {
        getAPICall(requestType, std::move(parameters), std::nullopt, std::move(completion));
    }

    // 200...299 success; 401...500 "You are not authenticated"; 501...599 "Bad Request";
    // 600 "The request URL is outdated"; anything else "Network request failed".
    static Result<std::string> handleNetworkResponse(const foundation::HTTPURLResponse& response);
};
