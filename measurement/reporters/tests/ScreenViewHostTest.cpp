// Screens and an opened link through the SDK host, read back from its database with
// `sqlite3` and `protoc --decode`: each screen the host shows or the app names is one "_vs"
// with the previous screen's parameters, and a link with campaign keys one "_cmp".

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/reporters/tests/ProtocText.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

// An event's parameters as protoc prints them: name → value text (strings unquoted).
using DecodedParameters = std::map<std::string, std::string>;

// Runs a script of commands in a separate host process, then reads the events that process stored.
// runHost() waits for the exit, so the database is complete when decodedEvents() queries it.
class ScreenViewHostTest : public EngineFixture {
protected:
    void runHost(const std::string& commands) {
        // The commands reach the host through a file, and its output goes to files beside it, so a
        // failure can print both streams.
        const std::string input = temporaryPath() + "/screens.in";
        ASSERT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view(commands)));
        auto environment = unreachableEndpoints();
        // The host works in the test's own container, which is where its events are looked up
        // afterwards.
        environment["VED_CONTAINER"] = containerPath();
        Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                      std::to_string(vedtest::kHangSeconds), "--virtual-clock"},
                     environment, input, temporaryPath() + "/screens.out", temporaryPath() + "/screens.err");
        // A host that does not exit within the limit gives no status; -1 stands in for it, so a
        // hang fails like a bad exit code.
        EXPECT_EQ(host.waitForExit(vedtest::kHangSeconds).value_or(-1), 0)
            << contentsOf(temporaryPath() + "/screens.out") << contentsOf(temporaryPath() + "/screens.err");
    }
    std::vector<DecodedParameters> decodedEvents(const std::string& name) {
        return decodedStoredEvents([this](const std::string& statements) { return sql(statements); }, name,
                                   temporaryPath());
    }
};

TEST_F(ScreenViewHostTest, ShownAndNamedScreensAndACampaignLink) {
    writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")}});
    // Both property lists must be in the bundle before the host starts with it.
    ASSERT_TRUE(foundation::FileManager::writeDictionary(
        bundlePath() + "/VazuruService-Info.plist",
        {{"VAZURU_APP_ID", foundation::Value(kAppID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    // Activation comes first because a screen shown while the app is inactive waits for the next
    // activation.
    runHost(
        "activate\n"
        "show HostApp.HomeViewController\n"
        "show HostApp.DetailViewController\n"
        "screen Checkout CheckoutPane\n"
        "open myapp://deal?utm_source=newsletter&utm_medium=email&utm_campaign=spring\n"
        "sync\n");

    const auto views = decodedEvents("_vs");
    // Two shown screens and one named by the app; the link adds none.
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0].at("_sc"), "HomeViewController");
    EXPECT_EQ(views[1].at("_sc"), "DetailViewController");
    EXPECT_EQ(views[1].at("_pc"), "HomeViewController");
    // The previous screen's ID is the very ID that screen was reported with.
    EXPECT_EQ(views[1].at("_pi"), views[0].at("_si"));
    EXPECT_EQ(views[2].at("_sn"), "Checkout");
    EXPECT_EQ(views[2].at("_sc"), "CheckoutPane");
    EXPECT_EQ(views[2].at("_pc"), "DetailViewController");
    for (size_t i = 1; i < views.size(); ++i) {
        // IDs are signed 64-bit and may wrap, so the sum is done unsigned, where going past the
        // maximum is well defined.
        EXPECT_EQ(uint64_t(std::stoll(views[i].at("_si"))), uint64_t(std::stoll(views[i - 1].at("_si"))) + 1) << i;
    }

    const auto campaigns = decodedEvents("_cmp");
    ASSERT_EQ(campaigns.size(), 1u);
    // The link's keys are stored without their prefix: utm_source becomes source.
    EXPECT_EQ(campaigns[0].at("source"), "newsletter");
    EXPECT_EQ(campaigns[0].at("medium"), "email");
    EXPECT_EQ(campaigns[0].at("campaign"), "spring");
}

}  // namespace
}  // namespace vedtest::measurement
