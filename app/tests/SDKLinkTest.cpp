// The app links the SDK's libraries whole, so their load-time hooks run when it starts;
// since the app never configures the SDK, nothing else of it runs: after a session the
// app's container holds no file of the SDK and no keychain store was made beside it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

namespace {

namespace fs = std::filesystem;
using vedtest::contentsOf;
using vedtest::Program;

TEST(SDKLinkTest, AnAppSessionLeavesNoSDKFileInItsContainer) {
    const vedtest::TemporaryFolder folder("sdk-link");
    const fs::path directory = folder.path();
    std::ofstream(directory / "script") << "allow\nshow\nquit\n";
    {
        Program app({VERIFICATION_APP, "--container", (directory / "container").string()}, {}, directory / "script",
                    directory / "out", directory / "err");
        ASSERT_TRUE(app.started());
        auto status = app.waitForExit(vedtest::kHangSeconds);
        ASSERT_TRUE(status) << "the app did not end";
        EXPECT_EQ(*status, 0) << contentsOf(directory / "err");
    }
    EXPECT_NE(contentsOf(directory / "out").find("DEVICE TOKEN::::"), std::string::npos);

    for (const auto& entry : fs::recursive_directory_iterator(directory / "container")) {
        const std::string path = entry.path().string();
        for (const char* sdkFolder : {"Vazuru", "VEDLedgerLogger", "VediririInstanceID"})
            EXPECT_EQ(path.find(sdkFolder), std::string::npos) << path;
    }
    EXPECT_FALSE(fs::exists(directory / "container.keychain"));
}

}  // namespace
