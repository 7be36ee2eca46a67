/*
 * Builds the temporary world of a test and takes it down again. SetUp makes the folder first,
 * since the container and bundle paths lie in it, then installs the overrides and the virtual
 * clock. TearDown undoes this with the folder last, so no override outlives the files it points
 * to.
 */
#include "testing/AppFixture.h"

#include <filesystem>

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/UserDefaults.h"

namespace vedtest {

void AppFixture::SetUp() {
    temporaryFolder_.emplace("ved-test", temporaryMedium_);
    temporaryPath_ = temporaryFolder_->path();
    containerPath_ = temporaryPath_ + "/container";
    bundlePath_ = temporaryPath_ + "/App.bundle";
    std::filesystem::create_directories(bundlePath_);
    root_.emplace(foundation::Container::rootForTesting(), containerPath_);
    mainBundle_.emplace(foundation::Bundle::mainBundleForTesting(), foundation::Bundle::bundleWithPath(bundlePath_));
    // Must be read before the install below, or TearDown would put the virtual clock back.
    previousClock_ = foundation::Clock::current();
    clock_ = std::make_shared<foundation::VirtualClock>();
    foundation::Clock::install(clock_);
    // Runs last, so that modules reset with the new container, bundle and clock in place.
    foundation::ResetRegistry::shared().resetAll();
}

void AppFixture::TearDown() {
    // Lets the test's work end while its container and clock are still in place, then drops
    // what is left for the main thread and every module's process-wide state.
    foundation::ResetRegistry::shared().resetAll();
    foundation::Clock::install(previousClock_);
    mainBundle_.reset();
    root_.reset();
    temporaryFolder_.reset();
}

void AppFixture::writeInfoPlist(const foundation::Dictionary& info) {
    foundation::Error error;
    // A failed ASSERT returns from this helper only: the old bundle stays and the calling test
    // goes on.
    ASSERT_TRUE(foundation::FileManager::writeDictionary(bundlePath_ + "/Info.plist", info, &error))
        << error.description();
    mainBundle_->set(foundation::Bundle::bundleWithPath(bundlePath_));
    foundation::UserDefaults::resetForTesting();
}

std::string AppFixture::writeResource(const std::string& fileName, std::string_view bytes) {
    std::string path = bundlePath_ + "/" + fileName;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    foundation::Error error;
    // EXPECT lets the function go on, so the path is returned even when the write fails.
    EXPECT_TRUE(foundation::FileManager::writeAtomically(path, bytes, &error)) << error.description();
    return path;
}

void AppFixture::relaunch() { foundation::UserDefaults::resetForTesting(); }

}  // namespace vedtest
