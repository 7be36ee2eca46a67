/*
 * Sends an endpoint's request through the router and boils the reply down to a status text and an
 * error text. getAPICall() wraps the caller's completion in a closure; when the reply arrives, the
 * closure passes it to report(), which has handleNetworkResponse() judge the status before it
 * looks at the data. The parsed JSON is only printed and does not reach the caller.
 */
#include "app/Network/NetworkManager.h"

#include "app/Console.h"
#include "app/Network/NetworkResponses.h"

namespace {

std::string message(NetworkResponses response) { return std::string(rawValue(response)); }

// Reduces the platform's reply to request results, as the completion receives them.
void report(const std::optional<foundation::Data>& data, const std::shared_ptr<foundation::URLResponse>& response,
            const foundation::ErrorPtr& error, const NetworkManager::Completion& completion) {
    if (error) {
        print("error != nil");
        completion(std::nullopt, error->localizedDescription());
    }
    auto httpResponse = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response);
    // A null response, or one that is not HTTP, casts to null and has no status to judge.
    if (!httpResponse) return;

    // The status comes before the data check, so a 404 without data is reported by its status
    // message, not as missing data.
    auto result = NetworkManager::handleNetworkResponse(*httpResponse);
    if (const std::string* failure = result.failureValue()) {
        completion(std::nullopt, *failure);
        return;
    }
    if (!data) {
        completion(std::nullopt, message(NetworkResponses::noData));
        return;
    }
    const std::string status = std::to_string(httpResponse->statusCode());
    print("data ->   " + std::to_string(data->size()) + " bytes");
    print(std::to_string(data->size()));
    foundation::Error parseError;
    if (auto parsed = foundation::Value::fromJSON(*data, &parseError)) {
        print(parsed->description());
        completion(status, std::nullopt);
    } else {
        print(parseError.description());
        completion(status, message(NetworkResponses::unableToDecode));
    }
}

}  // namespace

void NetworkManager::getAPICall(EndPointConfig requestType, std::optional<Parameters> parameters,
                                std::optional<std::string> /*notification_id*/, Completion completion) const {
    // The closure holds its own share of the router, which therefore lives as long as the closure,
    // even if this NetworkManager is destroyed first.
    router->request(requestType, parameters, std::nullopt,
                    [router = router, completion = std::move(completion)](auto data, auto response, auto error) {
                        // Calling an empty std::function throws, so without a completion the reply
                        // is dropped unprinted.
                        if (completion) report(data, response, error, completion);
                    });
}

// The ranges do not overlap, and a status that none covers, such as 302, 400 or 601, falls through
// to the last line.
Result<std::string> NetworkManager::handleNetworkResponse(const foundation::HTTPURLResponse& response) {
    const long status = response.statusCode();
    if (status >= 200 && status <= 299) return Result<std::string>::success();
    if (status >= 401 && status <= 500)
        return Result<std::string>::failure(message(NetworkResponses::authentuicatiionError));
    if (status >= 501 && status <= 599) return Result<std::string>::failure(message(NetworkResponses::badRequest));
    if (status == 600) return Result<std::string>::failure(message(NetworkResponses::outdate));
    return Result<std::string>::failure(message(NetworkResponses::failure));
}
