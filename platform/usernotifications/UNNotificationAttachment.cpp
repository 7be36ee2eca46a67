/*
 * Makes an attachment only when its URL leads to an existing file that is not a folder, and
 * otherwise returns null with an error.
 */
#include "platform/usernotifications/UNNotificationAttachment.h"

#include "platform/foundation/FileManager.h"

namespace usernotifications {

std::shared_ptr<UNNotificationAttachment> UNNotificationAttachment::attachmentWithIdentifier(
    std::string identifier, const foundation::URL& url, foundation::Dictionary options, foundation::Error* error) {
    auto path = url.fileSystemPath();
    bool isDirectory = false;
    // The order matters: the path is dereferenced only once it is known to exist, and isDirectory
    // is read only after the lookup has set it.
    if (!path || !foundation::FileManager::fileExistsAtPath(*path, &isDirectory) || isDirectory) {
        // Callers may pass no error pointer, and then learn of the refusal from the null result
        // alone.
        if (error) {
            *error = foundation::Error::withDescription(UNErrorDomain, UNErrorCodeAttachmentInvalidURL,
                                                        "Invalid attachment file URL");
        }
        return nullptr;
    }
    return std::make_shared<UNNotificationAttachment>(std::move(identifier), url, std::move(options));
}

}  // namespace usernotifications
