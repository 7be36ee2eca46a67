#pragma once
// The base of the instance-ID tests: a fresh app container and bundle (with a bundle
// identifier), pre-made keys for key generation, the library's once-made state forgotten,
// and every keychain failure lifted afterwards. The main run loop is pumped by the tests
// (keychain writes answer there).

#include <functional>
#include <string>

#include "Vediriri/InstanceID/Testing.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/security/Testing.h"
#include "platform/security/testing/PremadeKeys.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest::instanceid {

inline constexpr const char kBundleIdentifier[] = "com.example.verifier";

class InstanceIDTestFixture : public vedtest::AppFixture {
protected:
    void SetUp() override {
        vedtest::AppFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", kBundleIdentifier}, {"CFBundleShortVersionString", "2.3"}});
        keys_ = std::make_unique<vedtest::PremadeKeys>();
    }
    void TearDown() override {
        AppFixture::TearDown();
        keys_.reset();
    }

    // Pumps the main run loop until the condition holds (false after the hang's bound).
    bool pumpUntil(const std::function<bool()>& condition) {
        return foundation::RunLoop::main().runUntil(condition, vedtest::kHangSeconds);
    }

    // The library's directory under Application Support, as start-up creates it.
    std::string createLibraryDirectory() {
        std::string path = foundation::Container::applicationSupportPath() + "/Vazuru/VediririInstanceID";
        EXPECT_TRUE(foundation::FileManager::createDirectoryAtPath(path, true));
        return path;
    }

    vedtest::PremadeKeys& keys() { return *keys_; }

private:
    std::unique_ptr<vedtest::PremadeKeys> keys_;
};

}  // namespace vedtest::instanceid
