#pragma once
// foundation::URLResponse and HTTPURLResponse: what a URL-loading session got back
// before the body. Shared as std::shared_ptr<URLResponse>; an HTTP reply is an
// HTTPURLResponse (dynamic_pointer_cast tells them apart).

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/HTTPHeaderFields.h"
#include "platform/foundation/URL.h"

namespace foundation {

class URLResponse {
public:
    explicit URLResponse(std::optional<URL> url) : url_(std::move(url)) {}
    virtual ~URLResponse() = default;

    const std::optional<URL>& url() const { return url_; }

private:
    std::optional<URL> url_;
};

class HTTPURLResponse : public URLResponse {
public:
    HTTPURLResponse(std::optional<URL> url, long statusCode, HTTPHeaderFields headerFields = {})
        : URLResponse(std::move(url)), statusCode_(statusCode), headerFields_(std::move(headerFields)) {}

    long statusCode() const { return statusCode_; }
    const HTTPHeaderFields& allHeaderFields() const { return headerFields_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const { return headerFields_.value(field); }
    // The "Content-Length" field's byte count; -1 (unknown) when it is absent or not a
    // decimal count.
    int64_t expectedContentLength() const {
        const auto field = headerFields_.value("Content-Length");
        int64_t length = -1;
        if (!field || field->empty()) return -1;
        const char* end = field->data() + field->size();
        auto [last, error] = std::from_chars(field->data(), end, length);
        return error == std::errc() && last == end && length >= 0 ? length : -1;
    }

private:
    long statusCode_;
    HTTPHeaderFields headerFields_;
};

}  // namespace foundation
