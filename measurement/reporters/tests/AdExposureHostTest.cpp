// End to end: ad units exposed in the SDK host on its virtual clock, read back from the
// database it leaves with sqlite3 and decoded with protoc.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "measurement/database/tests/DatabaseFixture.h"
#include "measurement/reporters/tests/ProtocText.h"
#include "platform/foundation/FileManager.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// A test writes the app's plists, runs the host as a process of its own until it exits, and only
// then looks at what it left. The two sides share nothing but files under the container and
// temporary paths, so runHost must come before storedParameters.
class AdExposureHostTest : public DatabaseFixture {
protected:
    void SetUp() override {
        DatabaseFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", Value("com.example.ads")}});
        ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath() + "/VazuruService-Info.plist",
                                                             {{"VAZURU_APP_ID", Value("1:1234:ios:abcd")},
                                                              {"BUNDLE_ID", Value("com.example.ads")},
                                                              {"VUR_SENDER_ID", Value("1234")}}));
    }
    // Runs the host on the test's container with those lines as its input; its exit status.
    int runHost(const std::string& lines) {
        const std::string input = temporaryPath() + "/host.in";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view(lines)));
        auto environment = unreachableEndpoints();
        environment["VED_CONTAINER"] = containerPath();
        Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                      std::to_string(vedtest::kHangSeconds), "--virtual-clock"},
                     environment, input, output(), temporaryPath() + "/host.err");
        // When waitForExit has no status to give, -1 stands in for it, which cannot match the 0 a
        // test expects.
        return host.waitForExit(vedtest::kHangSeconds).value_or(-1);
    }
    std::vector<std::map<std::string, std::string>> storedParameters(const std::string& name) {
        return decodedStoredEvents([this](const std::string& statements) { return sql(statements); }, name,
                                   temporaryPath());
    }
    std::string output() const { return temporaryPath() + "/host.out"; }
};

TEST_F(AdExposureHostTest, ExposedUnitsAreStoredPerUnitAndOverallAndShortOnesNotAtAll) {
    // u1 is open for 3 virtual seconds and u2 for none. u3 runs from its first begin to its last
    // end, 2 + 2 = 4 seconds, because the inner end closes only the inner begin.
    ASSERT_EQ(runHost("activate\n"
                      "ad-begin u1\nadvance 3\nad-end u1\n"
                      "ad-begin u2\nad-end u2\n"
                      "ad-begin u3\nad-begin u3\nadvance 2\nad-end u3\nadvance 2\nad-end u3\n"),
              0)
        << contentsOf(output());
    EXPECT_EQ(contentsOf(output()), "configured\nmeasurement set up\ndone\n");

    using Parameters = std::map<std::string, std::string>;
    auto units = storedParameters("_xu");
    // Stops the test here on a wrong count, since the next lines index both entries.
    ASSERT_EQ(units.size(), 2u) << sql("SELECT name FROM raw_events;");
    // Whole maps are compared, so one parameter too many fails as surely as a missing one.
    EXPECT_EQ(units[0], (Parameters{{"_ai", "u1"}, {"_xt", "3000"}, {"_o", "am"}}));
    EXPECT_EQ(units[1], (Parameters{{"_ai", "u3"}, {"_xt", "4000"}, {"_o", "am"}}));
    // Each stored unit has one overall event with the same time and no "_ai". It is not a running
    // total: the second says 4000, not 7000.
    EXPECT_EQ(storedParameters("_xa"),
              (std::vector<Parameters>{{{"_xt", "3000"}, {"_o", "am"}}, {{"_xt", "4000"}, {"_o", "am"}}}));
}

}  // namespace
}  // namespace vedtest::measurement
