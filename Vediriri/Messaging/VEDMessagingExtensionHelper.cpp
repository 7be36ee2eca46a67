/*
 * Adds a remote image to a notification before handing it to the content handler.
 * populateNotificationContent stores the handler and the content, looks for an image address under
 * "raz_options", and either delivers at once or starts a download whose completion attaches the
 * file and then delivers. A missing image, an unreadable address or a failure while downloading,
 * moving or attaching still ends in delivery, just without the image. The handler and content are
 * shared between the calling thread and the download's completion, so a mutex guards them.
 */
#include "Vediriri/Messaging/VEDMessagingExtensionHelper.h"

#include <string>
#include <string_view>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/URLError.h"
#include "platform/foundation/URLSession.h"

namespace {

constexpr size_t kLongestImageExtension = 16;

// The extension a local file may take from the server's suggested name: that of its last
// path component, when it is 1 to 16 ASCII letters or digits; else none.
std::string safeImageExtension(std::string_view suggestedName) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole name is the
    // component. "a/b.tar.gz" gives "gz", and "a.b/photo" gives nothing because the dot lies
    // before the slash.
    std::string_view component = suggestedName.substr(suggestedName.rfind('/') + 1);
    size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return {};
    std::string_view extension = component.substr(dot + 1);
    // A name ending in a dot, such as "photo.", has an empty extension and counts as having none.
    if (extension.empty() || extension.size() > kLongestImageExtension) return {};
    for (unsigned char c : extension) {
        // Compared by range, not with isalnum, whose answer depends on the locale; bytes of
        // non-ASCII characters are refused.
        bool isASCIIAlphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!isASCIIAlphanumeric) return {};
    }
    return std::string(extension);
}

// The download's failure: the session's error, or one for a reply that is no 2xx HTTP reply.
foundation::ErrorPtr imageDownloadFailure(const foundation::URL& url,
                                          const std::shared_ptr<foundation::URLResponse>& response,
                                          foundation::ErrorPtr error) {
    // The session's own error comes first, since a transfer that failed may have no usable
    // response to judge.
    if (error) return error;
    // Null for a missing response as well as for one that is not HTTP, and both count as failures.
    auto http = std::dynamic_pointer_cast<foundation::HTTPURLResponse>(response);
    if (http && http->statusCode() >= 200 && http->statusCode() < 300) return nullptr;
    auto failure = foundation::urlError(foundation::NSURLErrorBadServerResponse, url.absoluteString());
    // Puts the status into the logged text, for example "(HTTP status 404)"; without an HTTP
    // response there is no status to add.
    if (http) {
        failure->userInfo[foundation::NSLocalizedDescriptionKey] = foundation::Value(
            failure->localizedDescription() + " (HTTP status " + std::to_string(http->statusCode()) + ")");
    }
    return failure;
}

}  // namespace

void VEDMessagingExtensionHelper::populateNotificationContent(
    std::shared_ptr<usernotifications::UNMutableNotificationContent> content,
    VEDMessagingContentHandler contentHandler) {
    // Both are stored before any check, because the early returns below deliver through
    // deliverNotification, which reads them from the members.
    setContentHandler(std::move(contentHandler));
    setBestAttemptContent(content);

    // Points into the content's user info, so that must stay unchanged until the address has been
    // parsed.
    const std::string* image = nullptr;
    if (auto options = content->userInfo.find("raz_options"); options != content->userInfo.end()) {
        if (const foundation::Value* value = options->second.find("image"); value && value->isString())
            image = value->string();
    }
    if (!image) {
        deliverNotification();
        return;
    }
    auto url = foundation::URL::fromString(*image);
    if (!url) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeServiceExtension000,
                                                 "The Image URL provided is invalid %@.", *image);
        deliverNotification();
        return;
    }
    // The completion holds the helper and the content strongly, so both last until the download
    // ends. shared_from_this needs a helper that a shared_ptr owns, as extensionHelper makes it.
    auto self = std::static_pointer_cast<VEDMessagingExtensionHelper>(shared_from_this());
    loadAttachmentForURL(
        *url, [self, content](std::shared_ptr<const usernotifications::UNNotificationAttachment> attachment) {
            // A null attachment means the load failed and was logged; the content then keeps the
            // attachments it came with.
            if (attachment) content->attachments = {std::move(attachment)};
            self->deliverNotification();
        });
}

void VEDMessagingExtensionHelper::loadAttachmentForURL(const foundation::URL& url,
                                                       VEDMessagingAttachmentCompletion completionHandler) {
    foundation::URLSessionConfiguration configuration =
        foundation::URLSessionConfiguration::defaultSessionConfiguration();
    // The size limit bounds what a server can make the extension receive. Of the two timeouts the
    // request one covers waiting for data and the resource one the whole transfer, so a reply that
    // trickles in slowly ends as well.
    configuration.responseBodyLimit = kVEDMessagingExtensionImageLimit;
    configuration.timeoutIntervalForRequest = kVEDMessagingExtensionImageSeconds;
    configuration.timeoutIntervalForResource = kVEDMessagingExtensionImageSeconds;
    auto session = foundation::URLSession::sessionWithConfiguration(configuration);
    auto task = session->downloadTaskWithRequest(
        foundation::URLRequest(url),
        [url, completionHandler = std::move(completionHandler)](std::optional<foundation::URL> location,
                                                                std::shared_ptr<foundation::URLResponse> response,
                                                                foundation::ErrorPtr error) {
            auto logger = VEDMessagingSharedLogger();
            // Past this check the response is a non-null HTTP one with a 2xx status, which the
            // call to suggestedFilename below relies on. A reply without a file location also ends
            // here, logged with a null error.
            if (auto failure = imageDownloadFailure(url, response, std::move(error)); failure || !location) {
                logger->logFuncError("loadAttachmentForURL", kVEDMessagingMessageCodeServiceExtension001,
                                     "Failed to download image given URL %@, error: %@\n", url, failure);
                completionHandler(nullptr);
                return;
            }
            // The platform infers an attachment's type from the file extension when no type hint
            // is given, so the downloaded file is renamed to carry one. A download at "/tmp/x1"
            // with the suggested name "cat.png" moves to "/tmp/x1.png"; with no acceptable
            // extension the name ends in a bare dot.
            const std::string localPath = location->fileSystemPath().value_or(std::string()) + "." +
                                          safeImageExtension(response->suggestedFilename());
            const foundation::URL localURL = foundation::URL::fileURLWithPath(localPath);
            foundation::Error moveError;
            // The move must succeed before the attachment is made, since the attachment is created
            // from the new path.
            if (!foundation::FileManager::moveItemAtPath(*location->fileSystemPath(), localPath, &moveError)) {
                logger->logFuncError("loadAttachmentForURL", kVEDMessagingMessageCodeServiceExtension002,
                                     "Failed to move the image file to local location: %@, error: %@\n", localURL,
                                     moveError);
                completionHandler(nullptr);
                return;
            }
            foundation::Error attachmentError;
            auto attachment = usernotifications::UNNotificationAttachment::attachmentWithIdentifier("", localURL, {},
                                                                                                    &attachmentError);
            if (!attachment) {
                logger->logFuncError("loadAttachmentForURL", kVEDMessagingMessageCodeServiceExtension003,
                                     "Failed to create attachment with URL %@, error: %@\n", localURL, attachmentError);
                completionHandler(nullptr);
                return;
            }
            completionHandler(std::move(attachment));
        });
    // A task is created suspended, so nothing loads before this.
    task->resume();
    // Lets the running task finish and then releases the session. It must come after the task is
    // created, because an invalidated session takes no new tasks.
    session->finishTasksAndInvalidate();
}

// Reads the stored handler and content and calls the handler on the current thread, which after a
// download is the one the completion runs on. Without a handler it does nothing.
void VEDMessagingExtensionHelper::deliverNotification() {
    VEDMessagingContentHandler handler;
    std::shared_ptr<usernotifications::UNMutableNotificationContent> content;
    {
        // The lock covers only the copying. The handler runs after it is released, so it may call
        // this helper's getters and setters without deadlocking.
        dispatch::MutexLock lock(mutex_);
        handler = contentHandler_;
        content = bestAttemptContent_;
    }
    if (handler) handler(std::move(content));
}

VEDMessagingContentHandler VEDMessagingExtensionHelper::contentHandler() const {
    dispatch::MutexLock lock(mutex_);
    return contentHandler_;
}

void VEDMessagingExtensionHelper::setContentHandler(VEDMessagingContentHandler contentHandler) {
    dispatch::MutexLock lock(mutex_);
    contentHandler_ = std::move(contentHandler);
}

std::shared_ptr<usernotifications::UNMutableNotificationContent> VEDMessagingExtensionHelper::bestAttemptContent()
    const {
    dispatch::MutexLock lock(mutex_);
    return bestAttemptContent_;
}

void VEDMessagingExtensionHelper::setBestAttemptContent(
    std::shared_ptr<usernotifications::UNMutableNotificationContent> content) {
    dispatch::MutexLock lock(mutex_);
    bestAttemptContent_ = std::move(content);
}

// Callers share the one helper made on the first call, and with it the stored handler and content.
std::shared_ptr<VEDMessagingExtensionHelper> VEDMessaging::extensionHelper() {
    // Never destroyed: a download may still finish on its session's queue while the process exits.
    static const foundation::NeverDestroyed<std::shared_ptr<VEDMessagingExtensionHelper>> helper(
        std::make_shared<VEDMessagingExtensionHelper>());
    return *helper;
}
