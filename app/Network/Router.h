#pragma once
// Router: builds a request for an endpoint and sends it on the shared URL session.
//
// request():
// - With no stored phone number nothing is printed, sent or called back.
// - The server: the central-service base URL for the attestation, callback and
//   attestation-response paths, the bank base URL for the registration, else the
//   endpoint's base URL (the call-manager one), joined with the path as plain text (a
//   base URL ending in "/" gives "//"). The endpoint's base URL is read first in every
//   case, so a call-manager text that is no URL drops every request.
// - A joined text that is no URL (one with spaces, say) drops the request: nothing is
//   sent or called back. A URL that parses goes out even without a scheme or a host
//   ("/customer" from an empty base URL, "localhost:8080/call/outbound"): the URL
//   session then fails it as an unsupported URL, and the caller hears of it.
// - The request ignores caches, times out after 10 seconds, carries the method's raw
//   value, "Content-Type: application/json" and, except for the registration, the agent's
//   "Authorization". GET parameters go into the query, others into a JSON body; a request
//   without parameters is dropped after "Request::" has been printed.
// - It prints "Request::", then the framed summary (RequestDiagnostics.h), and starts a
//   data task whose completion is the caller's, unchanged; the task is kept (the last one
//   replaces any earlier) so that cancelRequest() can cancel it.
// Calls come from one thread (the main thread in the app).

#include <memory>
#include <optional>
#include <string>

#include "app/Network/EndPoint/Routes.h"
#include "app/Network/EndPoint/URLConstants.h"
#include "app/Network/JSONParameterEncoder.h"
#include "app/Network/NetworkRouter.h"
#include "app/Network/RequestDiagnostics.h"
#include "app/Network/URLParameterEncoder.h"
#include "platform/foundation/URLComponents.h"

template <class EndPoint>
requires std::derived_from<EndPoint, EndPointTypeProtocol>
class Router final : public NetworkRouter<EndPoint> {
public:
    Router() = default;

    void request(const EndPoint& route, const std::optional<Parameters>& parameters,
                 const std::optional<std::string>& /*notification_id*/, NetworkRouterCompletion completion) override {
        auto session = foundation::URLSession::shared();
        if (URLConstants().getUserMobileNumber().empty()) return;

        auto baseURL = route.baseURL();
        if (!baseURL) return;
        const std::string path = route.path();
        auto components = foundation::URLComponents::fromString(baseURL->absoluteString() + path);
        if (path == Routes::agentSSNVerification || path == Routes::scheduleCallback) {
            components = foundation::URLComponents::fromString(URLConstants().getKernhausURL() + path);
        } else if (path == Routes::registerPhone) {
            components = foundation::URLComponents::fromString(URLConstants().getTolvaBankURL() + path);
        } else if (path == Routes::attestationResponse) {
            components = foundation::URLComponents::fromString(URLConstants().getKernhausURL() + path);
        }

        auto url = components ? components->url() : std::nullopt;
        if (!url) return;

        foundation::URLRequest request = buildRequest(route, std::move(*url));
        if (!parameters) return;
        if (rawValue(route.httpMethod()) == rawValue(HTTPMethod::GET)) {
            URLParameterEncoder::encode(request, *parameters);
        } else {
            JSONParameterEncoder::encode(request, *parameters);
        }
        printRequestSummary(request, *parameters);

        task_ = session->dataTaskWithRequest(std::move(request), std::move(completion));
        task_->resume();
    }

    void cancelRequest() override {
        if (task_) task_->cancel();
    }

private:
    foundation::URLRequest buildRequest(const EndPoint& route, foundation::URL url) const {
        foundation::URLRequest request(std::move(url),
                                       foundation::URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, 10.0);
        request.setHTTPMethod(std::string(rawValue(route.httpMethod())));
        request.setValue("application/json", "Content-Type");
        if (route.path() != Routes::registerPhone)
            request.setValue(std::string(URLConstants::agentAuthToken), "Authorization");
        printBuiltRequest(request);
        return request;
    }

    std::shared_ptr<foundation::URLSessionDataTask> task_;
};
