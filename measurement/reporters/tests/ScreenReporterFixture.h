#pragma once
// The screen-view reporter's tests: a key window whose stack the test fills by hand (as the
// view-controller tracking would), the application made active or inactive through its
// notifications, and the internal events the reporters log recorded by the engine fixture.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/reporters/DAVScreenClassName.h"
#include "measurement/reporters/DAVScreenViewReporter.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"

namespace vedtest::measurement {

namespace screens {
struct HomeViewController : uikit::UIViewController {};
struct DetailViewController : uikit::UIViewController {};
}  // namespace screens

class ScreenReporterFixture : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurementMonitor()->setDebugModeEnabled(true);
        window_ = std::make_shared<uikit::UIWindow>();
        window_->makeKeyAndVisible();
        reporter_ = DAVScreenViewReporter::sharedInstance();
    }

    // The process's engine (the reporters reach it as the shared one), set up and enabled.
    void startSharedEngine() {
        markOpenedBefore();
        DAVMeasurement::initializeSharedInstanceWithAppID(kAppID, true, false, {});
        engine_ = DAVMeasurement::sharedInstance();
        ASSERT_TRUE(engine_);
        finishWork();
        ASSERT_TRUE(engine_->sessionReporter());
    }

    // The controller appears on top of the key window's stack and is handed over as current.
    void show(const std::shared_ptr<uikit::UIViewController>& controller,
              const std::shared_ptr<DAVScreenViewReporter>& reporter = nullptr) {
        DAVCurrentStack()->entries.push_back(controller);
        (reporter ? reporter : reporter_)->setCurrentViewController(controller);
    }
    void activate() {
        uikit::UIApplication::sharedApplication()->becomeActive();
        reporter_->queue()->sync([] {});  // the activation's screen view
    }
    void resign() { uikit::UIApplication::sharedApplication()->enterBackground(); }

    // How often the monitor has logged the code so far (its queue let finish first).
    size_t reported(const std::string& code) {
        settle();
        return logged(code);
    }
    // The parameters of each "_vs" logged so far, in order.
    std::vector<foundation::Dictionary> screenViews() const { return eventsNamed("_vs"); }
    std::vector<foundation::Dictionary> eventsNamed(const std::string& name) const {
        std::vector<foundation::Dictionary> found;
        for (size_t i = 0; i < internalEventNames_.size(); ++i) {
            if (internalEventNames_[i] == name) found.push_back(errorEventParameters_[i]);
        }
        return found;
    }

    std::shared_ptr<uikit::UIWindow> window_;
    std::shared_ptr<DAVScreenViewReporter> reporter_;
};

}  // namespace vedtest::measurement
