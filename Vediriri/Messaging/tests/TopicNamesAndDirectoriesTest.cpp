// The facade's class operations: topic names (the rule and the normal forms) and its
// directories under Application Support.

#include <gtest/gtest.h>

#include <fstream>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"

namespace vedtest::messaging {
namespace {

// Checks the topic name rule and the prefix helpers on tables of inputs and expected answers, then
// the directory operations on real folders. The rule judges the whole name, so a space, a second
// slash, a line break or a non-ASCII byte anywhere after the prefix refuses it, as does a prefix
// with nothing behind it. The directory test is one sequence whose steps depend on each other: a
// folder is missing, made and asked for again, and then a plain file stands in the way.
TEST(TopicNamesTest, TheTopicRuleCoversTheWholeName) {
    for (const auto& [topic, valid] : std::vector<std::pair<std::string, bool>>{{"/topics/news", true},
                                                                                {"/topics/a-b_c.d~e%20", true},
                                                                                {"/topics/", false},
                                                                                {"/topics/a b", false},
                                                                                {"/topics/a/b", false},
                                                                                {"/topics/a!", false},
                                                                                {"/topics/caf\xC3\xA9", false},
                                                                                {"/topics/a\nb", false},
                                                                                {"news", false}}) {
        EXPECT_EQ(VEDMessagingPubSub::isValidTopicWithPrefix(topic), valid) << topic;
    }
}

TEST(TopicNamesTest, NormalFormsCarryThePrefix) {
    for (const auto& [topic, normal] :
         std::vector<std::pair<std::string, std::optional<std::string>>>{{"news", "/topics/news"},
                                                                         {"/topics/news", "/topics/news"},
                                                                         {"", std::nullopt},
                                                                         {"a b", std::nullopt},
                                                                         {"a!", std::nullopt},
                                                                         {"/topics/", std::nullopt}}) {
        // A name that breaks the rule gives no value at all, so a caller can tell refusal from a
        // result. The empty name and the bare prefix both end this way.
        EXPECT_EQ(VEDMessaging::normalizeTopic(topic), normal) << topic;
    }
    EXPECT_EQ(VEDMessagingPubSub::removePrefixFromTopic("/topics/news"), "news");
    // Both helpers leave a name alone when there is nothing to do: "news" has no prefix to lose,
    // and "/topics/news" does not get a second one.
    EXPECT_EQ(VEDMessagingPubSub::removePrefixFromTopic("news"), "news");
    EXPECT_EQ(VEDMessagingPubSub::addPrefixToTopic("/topics/news"), "/topics/news");
}

using MessagingDirectoriesTest = MessagingFixture;

TEST_F(MessagingDirectoriesTest, CreatingFindsMakesOrRefuses) {
    const std::string base = foundation::Container::applicationSupportPath();
    EXPECT_EQ(VEDMessaging::pathForSubDirectory("Vazuru/VediririMessaging"), base + "/Vazuru/VediririMessaging");
    // The path was composed without creating anything, so the folder is still missing here.
    EXPECT_FALSE(VEDMessaging::hasSubDirectory("Vazuru/VediririMessaging"));
    EXPECT_TRUE(VEDMessaging::createSubDirectory("Vazuru/VediririMessaging"));
    EXPECT_TRUE(VEDMessaging::hasSubDirectory("Vazuru/VediririMessaging"));
    EXPECT_TRUE(VEDMessaging::createSubDirectory("Vazuru/VediririMessaging"));  // there already

    // The temporary stream is closed at the end of this statement, so the file is on disk for the
    // checks that follow.
    std::ofstream(base + "/file") << "x";
    EXPECT_FALSE(VEDMessaging::hasSubDirectory("file"));
    EXPECT_FALSE(VEDMessaging::createSubDirectory("file"));
    EXPECT_EQ(messagesWithCode("I-RAZ002018"),
              (std::vector<std::string>{"Found file instead of directory at " + base + "/file"}));
    // Nothing exists at file/below itself, so this is a failed creation with its own code,
    // I-RAZ002017, and not the file found in place of a directory.
    EXPECT_FALSE(VEDMessaging::createSubDirectory("file/below"));  // a file where a folder must go
    EXPECT_EQ(messagesWithCode("I-RAZ002017").size(), 1u);
    // The full list of codes also shows that the successful calls and the hasSubDirectory()
    // questions logged nothing.
    EXPECT_EQ(codes(), (std::vector<std::string>{"I-RAZ002018", "I-RAZ002017"}));
}

}  // namespace
}  // namespace vedtest::messaging
