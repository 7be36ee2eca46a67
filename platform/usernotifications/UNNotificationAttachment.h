#pragma once
// usernotifications::UNNotificationAttachment: a file (an image, for example) shown with a
// notification, named by the caller's identifier (any text, the empty one included).
//
// attachmentWithIdentifier(identifier, url, options, error) takes a file URL of an
// existing regular file; another URL, a missing file or a folder gives nothing and the
// error UNErrorDomain 100 (invalid attachment URL). The file stays where it is; the
// options are kept as given. A plain value once made; any thread.

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"

namespace usernotifications {

inline constexpr const char* UNErrorDomain = "UNErrorDomain";
enum UNErrorCode : long { UNErrorCodeAttachmentInvalidURL = 100 };

class UNNotificationAttachment : public runtime::Object {
public:
    [[nodiscard]] static std::shared_ptr<UNNotificationAttachment> attachmentWithIdentifier(
        std::string identifier, const foundation::URL& url, foundation::Dictionary options,
        foundation::Error* error = nullptr);

    const std::string& identifier() const { return identifier_; }
    const foundation::URL& URL() const { return url_; }
    const foundation::Dictionary& options() const { return options_; }

    UNNotificationAttachment(std::string identifier, foundation::URL url, foundation::Dictionary options)
        : identifier_(std::move(identifier)), url_(std::move(url)), options_(std::move(options)) {}

private:
    std::string identifier_;
    foundation::URL url_;
    foundation::Dictionary options_;
};

}  // namespace usernotifications
