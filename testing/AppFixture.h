#pragma once
// vedtest::AppFixture: the base of tests that touch the app's process-wide world.
//
// Each test gets:
// - a fresh temporary app container (installed in Container::rootForTesting), with the
//   keychain path beside it inside the same temporary folder;
// - an empty main bundle folder (installed in Bundle::mainBundleForTesting), with helpers
//   to write its Info.plist and resources;
// - a VirtualClock installed as the process clock (the previous clock comes back after);
// - `environment`, for variables set for the test only (put back after TearDown);
// - every linked module's process-wide state as at process start (the ResetRegistry's
//   resets: clean standard user defaults, default process information, locale and time
//   zone, and whatever the modules above foundation keep).
// Everything is removed and restored after the test; first the registry's resets run
// (foundation's first: the main run loop lets the test's work end and drops what is left
// for the main thread), then the clock, bundle and container go back. Tests pump the main
// run loop with foundation::RunLoop::main().runFor / runUntil (virtual time moves as they
// do).
//
// Subclasses that override SetUp/TearDown call the base first/last. Helpers for other
// parts of the platform (run loop, fake servers) extend this class.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/Value.h"
#include "platform/time/Clock.h"
#include "testing/ScopedEnvironment.h"
#include "testing/TemporaryFolder.h"

namespace vedtest {

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::string& temporaryPath() const { return temporaryPath_; }
    const std::string& containerPath() const { return containerPath_; }
    const std::string& bundlePath() const { return bundlePath_; }
    foundation::VirtualClock& clock() { return *clock_; }
    std::shared_ptr<foundation::VirtualClock> sharedClock() const { return clock_; }

    // Writes the main bundle's Info.plist and makes the main bundle read it afresh;
    // the standard user defaults follow a new bundle identifier.
    void writeInfoPlist(const foundation::Dictionary& info);
    // Writes a file into the main bundle folder (a relative name's folders made as needed)
    // and answers its path.
    std::string writeResource(const std::string& fileName, std::string_view bytes);

    // Drops what the process keeps in memory of the container (user defaults), as a
    // relaunch of the app would; the files stay.
    void relaunch();

    // Environment variables the test sets (endpoints, for example), in SetUp before its
    // work starts; the previous values come back after TearDown, once the work has ended.
    ScopedEnvironment environment;

    // Where SetUp makes the temporary folder. A subclass whose tests sync many small writes
    // that none of them judges as durable (a database storing event after event) sets
    // Medium::memory in its constructor: disk syncs only make such tests slow on a loaded
    // machine.
    Medium temporaryMedium_ = Medium::disk;

private:
    std::optional<TemporaryFolder> temporaryFolder_;
    std::string temporaryPath_;
    std::string containerPath_;
    std::string bundlePath_;
    std::shared_ptr<foundation::VirtualClock> clock_;
    std::shared_ptr<foundation::Clock> previousClock_;
    std::optional<foundation::ScopedOverride<std::string>> root_;
    std::optional<foundation::ScopedOverride<std::shared_ptr<foundation::Bundle>>> mainBundle_;
};

}  // namespace vedtest
