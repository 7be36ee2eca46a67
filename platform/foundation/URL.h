#pragma once
// foundation::URL: an immutable URL value parsed from text as the platform does.
//
// URL::fromString(text) answers nothing for the empty text and for a text that is no
// URL: one holding a space, a non-ASCII byte or another character a URL may not hold,
// a "%" without two hexadecimal digits, a second "#", misplaced "[" "]" or a bad port
// (see detail/URLParts.h). A text without a scheme or host is still a (relative) URL:
// callers that need both check scheme() and host().
//
// The parts are answered as written (percent-encoded): scheme, user, password, host
// (present, possibly empty, when the text has "//"; an IPv6 host keeps its brackets),
// port, path (the empty text when there is none), query and fragment (present when the
// text has "?" / "#", possibly empty). absoluteString() and description() answer the
// text the URL was made from.
//
// fileURLWithPath(path) makes a "file://" URL of an absolute path, percent-encoding what a
// path may not hold; isFileURL() and fileSystemPath() (the path decoded) read it back.
// lastPathComponent() is the decoded path's last component, trailing "/" ignored: "/" for
// the path "/", the empty text without a path (or when the path does not decode).

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/detail/URLParts.h"

namespace foundation {

class URL {
public:
    [[nodiscard]] static std::optional<URL> fromString(std::string_view text);

    static URL fileURLWithPath(std::string_view path);

    const std::string& absoluteString() const { return text_; }
    const std::string& description() const { return text_; }

    const std::optional<std::string>& scheme() const { return parts_.scheme; }
    const std::optional<std::string>& user() const { return parts_.user; }
    const std::optional<std::string>& password() const { return parts_.password; }
    const std::optional<std::string>& host() const { return parts_.host; }
    const std::optional<int>& port() const { return parts_.port; }
    const std::string& path() const { return parts_.path; }
    const std::optional<std::string>& query() const { return parts_.query; }
    const std::optional<std::string>& fragment() const { return parts_.fragment; }

    bool isFileURL() const;
    std::optional<std::string> fileSystemPath() const;  // nothing for another scheme
    std::string lastPathComponent() const;

    bool operator==(const URL& other) const { return text_ == other.text_; }

private:
    URL(std::string text, detail::URLParts parts) : text_(std::move(text)), parts_(std::move(parts)) {}

    std::string text_;
    detail::URLParts parts_;
};

}  // namespace foundation
