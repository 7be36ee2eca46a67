#pragma once
// A test with the app's world on screen: a fresh container and virtual clock
// (vedtest::AppFixture), a visible key window whose root is a plain screen, and the
// app's process-wide state (push globals, verification flags, the notification centre,
// the verification framework's switches, the platform's UI state) put back afterwards.

#include <memory>
#include <optional>
#include <string>

#include "app/NotificationAlert/VerificationStatus.h"
#include "app/PushGlobals.h"
#include "app/Testing.h"
#include "app/Toast.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplicationMain.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "testing/AppFixture.h"

class ScreenFixture : public vedtest::AppFixture {
protected:
    std::shared_ptr<uikit::UIWindow> window;
    std::shared_ptr<uikit::UIViewController> screen;

    void SetUp() override {
        AppFixture::SetUp();
        window = std::make_shared<uikit::UIWindow>();
        screen = std::make_shared<uikit::UIViewController>();
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
    }

    void TearDown() override {
        window.reset();
        screen.reset();
        AppFixture::TearDown();
    }

    // Runs what is queued for the main thread (without moving time).
    static void settle() { foundation::RunLoop::main().runFor(0); }
    static void pass(double seconds) { foundation::RunLoop::main().runFor(seconds); }

    // The text of the toast on the key window, if one is there.
    std::optional<std::string> toastText() const {
        auto label = std::dynamic_pointer_cast<uikit::UILabel>(window->viewWithTag(kToastTag));
        return label ? label->text() : std::nullopt;
    }
};
