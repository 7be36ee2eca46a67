/*
 * Picks the name for a downloaded reply by falling through from the Content-Disposition field to
 * the URL's last path component and then to "Unknown", so the result is not empty.
 */
#include "platform/foundation/URLResponse.h"

#include "platform/foundation/ContentDisposition.h"

namespace foundation {

std::string URLResponse::suggestedFilename() const {
    std::string name = url_ ? url_->lastPathComponent() : std::string();
    return name.empty() || name == "/" ? "Unknown" : name;
}

std::string HTTPURLResponse::suggestedFilename() const {
    if (auto field = valueForHTTPHeaderField("Content-Disposition")) {
        if (auto name = contentDispositionFilename(*field)) return std::move(*name);
    }
    return URLResponse::suggestedFilename();
}

}  // namespace foundation
