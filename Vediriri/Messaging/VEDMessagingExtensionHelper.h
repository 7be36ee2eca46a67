#pragma once
// VEDMessagingExtensionHelper: what a notification service extension hands a pushed
// notification's content to, so that an image the payload names is attached before the
// notification is shown. Reached as VEDMessaging::extensionHelper() (one per process, made
// on first use, never destroyed).
//
// populateNotificationContent(content, handler) keeps both (replacing those of an earlier
// call) and then:
// - the user info's "raz_options" is no dictionary or its "image" no string: the content
//   is delivered at once, unchanged;
// - the image text is no URL: log 20000 (error), delivered at once, unchanged;
// - else the image is downloaded (loadAttachmentForURL) and the content delivered after,
//   its attachments then exactly the one new attachment, or as they were on any failure.
// Delivery calls the handler held at that moment with the content held at that moment;
// without a handler it does nothing. Nothing is reported to the extension but the
// delivery.
//
// loadAttachmentForURL(url, completion) fetches the URL with a session of its own that
// takes at most kVEDMessagingExtensionImageLimit bytes in at most
// kVEDMessagingExtensionImageSeconds, and calls the completion with the attachment or
// with none after logging (error):
// - 20001: the download failed: only http and https are fetched, and a reply whose
//   status is not 2xx is a failure too (it would attach the server's error page);
// - 20002: the downloaded file could not be moved to its local name;
// - 20003: the file could not become an attachment.
// The local name is the downloaded temporary file's path, ".", and the extension of the
// last path component of the name the server suggests, taken only when it is 1 to 16
// ASCII letters or digits (otherwise nothing follows the "."): server text never reaches a
// path. The attachment's identifier is the empty text.
//
// Threads: populate runs on the caller's thread; the download's completion, and with it
// the attachment and a delivery after a download, on the session's own queue. The held
// handler and content are locked, so both sides may run at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Object.h"
#include "platform/usernotifications/UNNotification.h"
#include "platform/usernotifications/UNNotificationAttachment.h"

inline constexpr size_t kVEDMessagingExtensionImageLimit = 10 * 1024 * 1024;
inline constexpr double kVEDMessagingExtensionImageSeconds = 30.0;

using VEDMessagingContentHandler =
    std::function<void(std::shared_ptr<usernotifications::UNNotificationContent> content)>;
using VEDMessagingAttachmentCompletion =
    std::function<void(std::shared_ptr<const usernotifications::UNNotificationAttachment> attachment)>;

class VEDMessagingExtensionHelper : public runtime::Object {
public:
    void populateNotificationContent(std::shared_ptr<usernotifications::UNMutableNotificationContent> content,
                                     VEDMessagingContentHandler contentHandler);
    void loadAttachmentForURL(const foundation::URL& url, VEDMessagingAttachmentCompletion completionHandler);
    void deliverNotification();

    VEDMessagingContentHandler contentHandler() const;
    void setContentHandler(VEDMessagingContentHandler contentHandler);
    std::shared_ptr<usernotifications::UNMutableNotificationContent> bestAttemptContent() const;
    void setBestAttemptContent(std::shared_ptr<usernotifications::UNMutableNotificationContent> content);

private:
    mutable dispatch::Mutex mutex_;
    VEDMessagingContentHandler contentHandler_ GUARDED_BY(mutex_);
    std::shared_ptr<usernotifications::UNMutableNotificationContent> bestAttemptContent_ GUARDED_BY(mutex_);
};
