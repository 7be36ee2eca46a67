#pragma once
// foundation::URLResponse and HTTPURLResponse: what a URL-loading session got back
// before the body. Shared as std::shared_ptr<URLResponse>; an HTTP reply is an
// HTTPURLResponse (dynamic_pointer_cast tells them apart).
//
// suggestedFilename(): the name a download of the response would take, never empty: the
// file name of an HTTP reply's "Content-Disposition" field (ContentDisposition.h), else
// the URL's last path component, else "Unknown" (no URL, or a path of "" or "/"). It is
// the server's text as sent ("/", ".." and control characters included): code that makes
// a path of it makes it safe first.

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
    virtual std::string suggestedFilename() const;

private:
    std::optional<URL> url_;
};

class HTTPURLResponse : public URLResponse {
public:
    HTTPURLResponse(std::optional<URL> url, long statusCode, HTTPHeaderFields headerFields = {})
        : URLResponse(std::move(url)), statusCode_(statusCode), headerFields_(std::move(headerFields)) {}

    long statusCode() const { return statusCode_; }
    std::optional<std::string> valueForHTTPHeaderField(std::string_view field) const {
        return headerFields_.value(field);
    }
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
    std::string suggestedFilename() const override;

private:
    long statusCode_;
    HTTPHeaderFields headerFields_;
};

}  // namespace foundation
