#pragma once
// foundation::URLRequest: a request for a URL-loading session, a plain value.
//
// Defaults: no body, the method "GET", no header fields, a time-out of 60 seconds, the
// protocol's cache policy. The method is kept as given (the session upper-cases it on
// the wire). Header fields are looked up without regard to case. description() is the
// URL's absolute string ("(null)" without a URL).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/HTTPHeaderFields.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"

namespace foundation {

enum class URLRequestCachePolicy {
    UseProtocolCachePolicy = 0,
    ReloadIgnoringLocalCacheData = 1,
    ReturnCacheDataElseLoad = 2,
    ReturnCacheDataDontLoad = 3,
    ReloadIgnoringLocalAndRemoteCacheData = 4,
    ReloadRevalidatingCacheData = 5,
};

class URLRequest {
public:
    URLRequest() = default;
    explicit URLRequest(std::optional<URL> url,
                        URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                        double timeoutInterval = 60.0)
        : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

    const std::optional<URL>& url() const { return url_; }
    void setURL(std::optional<URL> url) { url_ = std::move(url); }

    const std::string& httpMethod() const { return httpMethod_; }
    void setHTTPMethod(std::string method) { httpMethod_ = std::move(method); }

    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headers_.value(field); }
    void setValue(std::optional<std::string> value, std::string_view field) { headers_.set(field, std::move(value)); }
    void addValueForTesting(std::string_view value, std::string_view field) { headers_.add(field, value); }
    const HTTPHeaderFields& allHTTPHeaderFields() const { return headers_; }

    const std::optional<Data>& httpBody() const { return httpBody_; }
    void setHTTPBody(std::optional<Data> body) { httpBody_ = std::move(body); }

    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

    URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }

    std::string description() const { return url_ ? url_->absoluteString() : "(null)"; }

private:
    std::optional<URL> url_;
    URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
    double timeoutInterval_ = 60.0;
    std::string httpMethod_ = "GET";
    HTTPHeaderFields headers_;
    std::optional<Data> httpBody_;
};

}  // namespace foundation
