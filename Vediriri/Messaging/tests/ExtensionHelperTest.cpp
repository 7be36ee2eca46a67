// Notification-extension support: when the helper attaches a payload's image before the
// notification is delivered, what the local file is called, and that every failure still
// delivers the content as it was.

#include <gtest/gtest.h>

#include <filesystem>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingExtensionHelper.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace vedtest::messaging {
namespace {

// The contents handed to one handler, in order, from whichever thread delivers them.
class Deliveries {
public:
    // The handler keeps a plain pointer to this object, so the object must outlive the last
    // delivery that can still arrive.
    VEDMessagingContentHandler handler() {
        return [this](std::shared_ptr<usernotifications::UNNotificationContent> content) {
            dispatch::MutexLock lock(mutex_);
            contents_.push_back(std::move(content));
            changed_.notify_all();
        };
    }
    // Returns false if fewer than `count` contents have arrived within the hang limit. Deliveries
    // made before the call count too, and more than `count` also satisfies it, so a test that
    // needs an exact number must check contents() afterwards.
    bool waitFor(size_t count) {
        dispatch::MutexLock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(vedtest::kHangSeconds),
                                 [&] { return contents_.size() >= count; });
    }
    // Hands out a copy made under the lock, so a test can compare it while another thread may
    // still be delivering.
    std::vector<std::shared_ptr<usernotifications::UNNotificationContent>> contents() const {
        dispatch::MutexLock lock(mutex_);
        return contents_;
    }

private:
    // Mutable so that the const contents() can lock it.
    mutable dispatch::Mutex mutex_;
    dispatch::Condition changed_;
    std::vector<std::shared_ptr<usernotifications::UNNotificationContent>> contents_;
};

// Runs one helper against a loopback HTTP server. The content sent always starts with the
// attachment `earlier_`, so a test can tell a replaced attachment from a kept one.
class ExtensionHelperTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        ASSERT_TRUE(server_.start());
        // The earlier attachment lives in the documents folder, not the temporary one, so the
        // checks on temporaryFiles() see nothing but what the helper leaves there.
        const std::string kept = foundation::Container::documentsPath() + "/earlier.png";
        ASSERT_TRUE(foundation::FileManager::writeAtomically(kept, std::string_view("old")));
        earlier_ = usernotifications::UNNotificationAttachment::attachmentWithIdentifier(
            "earlier", foundation::URL::fileURLWithPath(kept), {});
        ASSERT_TRUE(earlier_);
    }
    void TearDown() override {
        // Background work must finish while the server and the fixture still exist, so this wait
        // comes before both are taken down.
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        server_.stop();
        MessagingFixture::TearDown();
    }

    // Content whose payload names `image` (nothing: no "raz_options"), already holding
    // one attachment, so that a failure shows as that attachment kept.
    std::shared_ptr<usernotifications::UNMutableNotificationContent> content(std::optional<foundation::Value> options) {
        auto made = std::make_shared<usernotifications::UNMutableNotificationContent>();
        made->body = "Body";
        made->userInfo = {{"aps", foundation::Dictionary{{"mutable-content", 1}}}};
        // Without options the key is absent altogether, which is a different case from a key that
        // holds a value of the wrong type.
        if (options) made->userInfo["raz_options"] = *options;
        made->attachments = {earlier_};
        return made;
    }
    // Takes any string, so tests can also pass text that is no URL or one that cannot be
    // downloaded.
    std::shared_ptr<usernotifications::UNMutableNotificationContent> withImage(const std::string& image) {
        return content(foundation::Value(foundation::Dictionary{{"image", image}}));
    }

    // Populates a new helper and waits for the one delivery, which must be `sent`.
    void populateAndWait(const std::shared_ptr<usernotifications::UNMutableNotificationContent>& sent) {
        // The recorder is a member and not a local because a failed ASSERT below returns early,
        // and a late delivery would then call a handler whose recorder was gone.
        deliveries_ = std::make_unique<Deliveries>();
        helper_->populateNotificationContent(sent, deliveries_->handler());
        ASSERT_TRUE(deliveries_->waitFor(1));
        // waitFor(1) returns at the first delivery. Letting the queues run dry gives a wrong
        // second one time to arrive before the exact count is checked.
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        ASSERT_EQ(deliveries_->contents().size(), 1u);
        // This compares pointers: the helper changes the content object in place and delivers that
        // same object.
        EXPECT_EQ(deliveries_->contents()[0], sent);
    }

    // A folder that cannot be listed counts as holding no files, so a test may run this when the
    // temporary folder does not exist.
    std::vector<std::string> temporaryFiles() const {
        return foundation::FileManager::contentsOfDirectoryAtPath(foundation::NSTemporaryDirectory())
            .value_or(std::vector<std::string>{});
    }

    FakeHttpServer server_;
    std::shared_ptr<const usernotifications::UNNotificationAttachment> earlier_;
    std::shared_ptr<VEDMessagingExtensionHelper> helper_ = std::make_shared<VEDMessagingExtensionHelper>();
    std::unique_ptr<Deliveries> deliveries_;
};

TEST_F(ExtensionHelperTest, WithoutAnImageTheContentIsDeliveredAtOnceUnchanged) {
    // The cases fail at successive steps of the lookup: no options, options of the wrong type, no
    // image entry, and an image of the wrong type.
    const std::vector<std::pair<const char*, std::optional<foundation::Value>>> cases{
        {"no options", std::nullopt},
        {"options not a dictionary", foundation::Value("image")},
        {"no image", foundation::Value(foundation::Dictionary{{"sound", "x"}})},
        {"image not a string", foundation::Value(foundation::Dictionary{{"image", 7}})},
    };
    for (const auto& [name, options] : cases) {
        auto sent = content(options);
        // A local recorder is enough here, since the delivery has to happen inside the call below.
        Deliveries deliveries;
        helper_->populateNotificationContent(sent, deliveries.handler());
        // There is no wait before this check on purpose. A delivery made later from another thread
        // would find the list still empty and fail the test.
        ASSERT_EQ(deliveries.contents().size(), 1u) << name << ": delivered before populate returned";
        EXPECT_EQ(deliveries.contents()[0], sent) << name;
        EXPECT_EQ(sent->attachments.size(), 1u) << name;
        // The helper still holds the content after delivering it.
        EXPECT_EQ(helper_->bestAttemptContent(), sent) << name;
    }
    // Neither a request nor a log line is expected, because a payload without a usable image is an
    // ordinary one and not an error.
    EXPECT_EQ(server_.requestCount(), 0u);
    EXPECT_TRUE(codes().empty());
}

TEST_F(ExtensionHelperTest, AnImageThatIsNoURLIsLoggedAndDeliveredAtOnce) {
    // The spaces keep this text from being a URL at all, so it is refused before any download. A
    // bare "picture.png" gets further and fails as a download in a later test.
    auto sent = withImage("not a url");
    Deliveries deliveries;
    helper_->populateNotificationContent(sent, deliveries.handler());
    ASSERT_EQ(deliveries.contents().size(), 1u);
    EXPECT_EQ(sent->attachments, std::vector{earlier_});
    EXPECT_EQ(messagesWithCode("I-RAZ020000"),
              std::vector<std::string>{"The Image URL provided is invalid not a url."});
}

TEST_F(ExtensionHelperTest, ADownloadedImageBecomesTheOneAttachmentNamedWithItsExtension) {
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    server_.route("GET", "/img/picture.png",
                  FakeReply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = png});
    // The query must not end up in the local name: the file is still expected to end in ".png",
    // not ".png?w=2".
    auto sent = withImage(server_.baseURL() + "/img/picture.png?w=2");
    populateAndWait(sent);

    // The count stays at one because the downloaded image replaces the earlier attachment and is
    // not added to it.
    ASSERT_EQ(sent->attachments.size(), 1u);
    const auto& attachment = *sent->attachments[0];
    EXPECT_EQ(attachment.identifier(), "");
    const std::string path = attachment.URL().fileSystemPath().value_or("");
    EXPECT_TRUE(path.ends_with(".png")) << path;
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(foundation::Container::temporaryPath()));
    // The bytes are compared in full, since the file must be the reply's body unchanged, including
    // bytes that are not text.
    EXPECT_EQ(foundation::FileManager::contentsAtPath(path), foundation::Data(png.begin(), png.end()));
    EXPECT_TRUE(codes().empty());
}

TEST_F(ExtensionHelperTest, ServerChosenNamesNeverLeaveTheTemporaryFolder) {
    struct Case {
        const char* disposition;
        const char* ending;  // of the local file's name, after the downloaded file's own
    };
    // Of the name the server suggests, at most the extension is used. "../../evil.sh" gives a
    // local name ending in ".tmp.sh", still directly in the temporary folder. An extension holding
    // a slash, a null byte or a space is dropped, and so is one of 40 letters, while one of 16 is
    // kept. A dropped or missing extension leaves a bare dot, as in ".tmp.".
    const std::vector<Case> cases{
        {"attachment; filename=\"../../x.sh/..\"", "."},
        {"attachment; filename=\"../../evil.sh\"", ".sh"},
        {"attachment; filename*=UTF-8''x.p%00ng", "."},
        {"attachment; filename*=UTF-8''x.png%2F..%2F..%2Fy", "."},
        {"attachment; filename=x.abcdefghijklmnopqrstuvwxyzabcdefghijklmn", "."},
        {"attachment; filename=x.abcdefghijklmnop", ".abcdefghijklmnop"},
        {"attachment; filename=noextension", "."},
        {"attachment; filename=\"x. png\"", "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disposition);
        // Starting without the folder removes the previous case's file, so the listing below can
        // be expected to hold exactly one name.
        std::filesystem::remove_all(foundation::Container::temporaryPath());
        server_.route("GET", "/image",
                      FakeReply{.status = 200, .headers = {{"Content-Disposition", c.disposition}}, .body = "img"});
        auto sent = withImage(server_.baseURL() + "/image");
        populateAndWait(sent);
        ASSERT_EQ(sent->attachments.size(), 1u);
        const std::filesystem::path path = sent->attachments[0]->URL().fileSystemPath().value_or("");
        EXPECT_EQ(path.parent_path(), std::filesystem::path(foundation::Container::temporaryPath()));
        EXPECT_TRUE(path.filename().string().ends_with(std::string(".tmp") + c.ending)) << path;
        // One file means that the download was moved to its new name and not copied, and that
        // nothing was written beside it.
        EXPECT_EQ(temporaryFiles(), std::vector<std::string>{path.filename().string()});
    }
}

TEST_F(ExtensionHelperTest, FailedDownloadsAndMovesDeliverTheContentAsItWas) {
    // The 404 reply has a body, so the transfer itself succeeds. It must still count as a failure,
    // or the error page would be attached as an image.
    server_.route("GET", "/missing.png", FakeReply::withBody(404, "<html>not found</html>", "text/html"));
    server_.route("GET", "/dropped.png", FakeReply::droppedConnection());
    server_.route("GET", "/picture.png", FakeReply::withBody(200, "img", "image/png"));
    struct Case {
        std::string image;
        const char* code;
    };
    // The file URL and the bare name both get past the URL check and fail as downloads, so they
    // share a code with the two server failures. The last case downloads properly and fails at the
    // move.
    const std::vector<Case> cases{
        {server_.baseURL() + "/missing.png", "I-RAZ020001"},
        {server_.baseURL() + "/dropped.png", "I-RAZ020001"},
        {"file:///etc/hostname", "I-RAZ020001"},
        {"picture.png", "I-RAZ020001"},
        {server_.baseURL() + "/picture.png", "I-RAZ020002"},  // with the move failing below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        log_.clear();
        // The optional arms the move failure for the one case that needs it, and leaving the
        // iteration disarms it again.
        std::optional<foundation::ScopedOverride<foundation::Error>> moveFails;
        if (std::string_view(c.code) == "I-RAZ020002")
            moveFails.emplace(foundation::FileManager::nextMoveFailureForTesting(),
                              foundation::Error::withDescription("NSCocoaErrorDomain", 513, "no permission"));
        auto sent = withImage(c.image);
        populateAndWait(sent);
        EXPECT_EQ(sent->attachments, std::vector{earlier_});
        EXPECT_EQ(codes(), std::vector<std::string>{c.code});
        // This matters most for the failed move, where a file had already been downloaded and has
        // to be removed.
        EXPECT_TRUE(temporaryFiles().empty());
        if (c.image.ends_with("missing.png")) {
            // With a reply from the server the message also names the status, which tells this
            // failure apart from the others under the same code.
            EXPECT_NE(messagesWithCode(c.code).at(0).find("(HTTP status 404)"), std::string::npos);
        }
    }
}

TEST_F(ExtensionHelperTest, DeliveryUsesTheHandlerAndContentHeldAtThatMoment) {
    helper_->deliverNotification();  // never populated: nothing to call
    // The facade hands out one shared helper, so two calls give the same object.
    EXPECT_EQ(VEDMessaging::extensionHelper(), VEDMessaging::extensionHelper());

    // The delay keeps the first download running while the second content is populated, which is
    // the overlap this test is about.
    server_.route("GET", "/slow.png", FakeReply::withBody(200, "img", "image/png").delayedBy(0.3));
    auto first = withImage(server_.baseURL() + "/slow.png");
    Deliveries firstDeliveries;
    helper_->populateNotificationContent(first, firstDeliveries.handler());
    auto second = content(std::nullopt);
    Deliveries secondDeliveries;
    // This replaces the handler and content that the helper holds. The second content has no image
    // and is delivered at once, and when the first download ends, the helper delivers what it
    // holds by then, which is the second content again.
    helper_->populateNotificationContent(second, secondDeliveries.handler());
    ASSERT_TRUE(secondDeliveries.waitFor(2));  // at once, then again when the slow image has arrived
    // Both recorders are locals, so all work must end before they go. It also gives a wrong
    // delivery to the first handler time to show.
    EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    EXPECT_TRUE(firstDeliveries.contents().empty());
    EXPECT_EQ(secondDeliveries.contents(),
              (std::vector<std::shared_ptr<usernotifications::UNNotificationContent>>{second, second}));
    EXPECT_EQ(first->attachments.size(), 1u);
    EXPECT_NE(first->attachments[0], earlier_) << "the image went to the content it was fetched for";
}

}  // namespace
}  // namespace vedtest::messaging
