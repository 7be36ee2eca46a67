/*
 * Checks the rules for making an attachment and for copying content. One real file is accepted
 * first, then three kinds of URL are refused with the same error, and last the accepted attachment
 * is used to show that a mutable copy does not affect its source.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/usernotifications/UNNotification.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

class NotificationAttachmentTest : public vedtest::AppFixture {};

TEST_F(NotificationAttachmentTest, AnAttachmentNeedsAnExistingFile) {
    const std::string file = foundation::NSTemporaryDirectory() + "picture.png";
    // The bytes are not a real picture, and need not be: acceptance depends on the path alone.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(file, std::string_view("png")));
    foundation::Error error;
    auto attachment = usernotifications::UNNotificationAttachment::attachmentWithIdentifier(
        "", foundation::URL::fileURLWithPath(file), {}, &error);
    // Must stop the test on failure, since the lines below dereference the attachment.
    ASSERT_TRUE(attachment);
    EXPECT_FALSE(error);
    EXPECT_EQ(attachment->identifier(), "");
    EXPECT_EQ(attachment->URL().fileSystemPath(), file);

    // Each entry fails a different part of the check: nothing at the path, a folder at the path,
    // and a URL that is not a file URL.
    const std::vector<std::pair<const char*, std::optional<foundation::URL>>> refused{
        {"missing file", foundation::URL::fileURLWithPath(file + ".gone")},
        {"folder", foundation::URL::fileURLWithPath(foundation::Container::temporaryPath())},
        {"not a file URL", foundation::URL::fromString("https://host/picture.png")},
    };
    for (const auto& [name, url] : refused) {
        // A new error for every case, so one left by an earlier refusal cannot satisfy the checks.
        foundation::Error refusal;
        EXPECT_FALSE(usernotifications::UNNotificationAttachment::attachmentWithIdentifier("id", *url, {}, &refusal))
            << name;
        EXPECT_EQ(refusal.domain, usernotifications::UNErrorDomain) << name;
        EXPECT_EQ(refusal.code, usernotifications::UNErrorCodeAttachmentInvalidURL) << name;
    }

    // The mutable copy starts as the content it copies and changes on its own.
    usernotifications::UNNotificationContent content;
    content.body = "Body";
    content.attachments = {attachment};
    usernotifications::UNMutableNotificationContent copy(content);
    // Clears the copy's list only: the source still holds its one attachment.
    copy.attachments.clear();
    EXPECT_EQ(copy.body, "Body");
    EXPECT_EQ(content.attachments.size(), 1u);
}

}  // namespace
}  // namespace vedtest
