// Ad exposure on the virtual clock: units begun and ended, cut at screen changes, engagement
// timers and resignation, with the time spent inactive left out; and the screen-view and
// ad-exposure reporters driven from four threads at once.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "measurement/engine/DAVSessionReporter.h"
#include "measurement/reporters/DAVAdExposureReporter.h"
#include "measurement/reporters/tests/ScreenReporterFixture.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

using screens::DetailViewController;
using screens::HomeViewController;

class DAVAdExposureReporterTest : public ScreenReporterFixture {
protected:
    std::shared_ptr<DAVAdExposureReporter> ads() { return DAVAdExposureReporter::sharedInstance(); }
    // "_xu" and "_xa" as "_xu <id> <ms>" and "_xa <ms>", in order.
    std::vector<std::string> exposures() const {
        std::vector<std::string> found;
        for (size_t i = 0; i < internalEventNames_.size(); ++i) {
            const auto& name = internalEventNames_[i];
            if (name != "_xu" && name != "_xa") continue;
            const auto& parameters = errorEventParameters_[i];
            std::string line = name;
            if (name == "_xu") line += " " + parameterText(parameters, "_ai").value_or("?");
            found.push_back(line + " " + std::to_string(parameterInteger(parameters, "_xt").value_or(-1)));
        }
        return found;
    }
    // The exposure events' parameters, in order.
    std::vector<foundation::Dictionary> exposureParameters() const {
        std::vector<foundation::Dictionary> found;
        for (size_t i = 0; i < internalEventNames_.size(); ++i) {
            if (internalEventNames_[i] == "_xu" || internalEventNames_[i] == "_xa") {
                found.push_back(errorEventParameters_[i]);
            }
        }
        return found;
    }
};

TEST_F(DAVAdExposureReporterTest, ExposuresUnderASecondAreDroppedLongerOnesReportedPerUnitThenOverall) {
    activate();
    ads()->beginAdUnitExposure("banner");
    clock().advance(0.5);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(reported("I-ZUD001009"), 1u);
    EXPECT_EQ(reported("I-ZUD001006"), 1u);
    EXPECT_TRUE(exposures().empty());

    ads()->beginAdUnitExposure("banner");
    clock().advance(2.5);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(exposures(), (std::vector<std::string>{"_xu banner 2500", "_xa 2500"}));

    // Begins and ends nest: the unit stays open until its last end.
    ads()->beginAdUnitExposure("banner");
    ads()->beginAdUnitExposure("banner");
    clock().advance(1.5);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(exposures().size(), 2u);
    clock().advance(1);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(exposures(), (std::vector<std::string>{"_xu banner 2500", "_xa 2500", "_xu banner 2500", "_xa 2500"}));
}

TEST_F(DAVAdExposureReporterTest, RefusedIDsAndTheLimitOfAHundredOpenUnitsChangeNothing) {
    activate();
    ads()->beginAdUnitExposure("");
    ads()->endAdUnitExposure("");
    ads()->endAdUnitExposure("never-begun");
    EXPECT_EQ(reported("I-ZUD001000"), 1u);
    EXPECT_EQ(reported("I-ZUD001003"), 1u);
    EXPECT_EQ(reported("I-ZUD001004"), 1u);

    for (int i = 0; i < 100; ++i) ads()->beginAdUnitExposure("unit" + std::to_string(i));
    ads()->beginAdUnitExposure("unit0");  // open already
    ads()->beginAdUnitExposure("unit100");
    clock().advance(1);
    ads()->endAdUnitExposure("unit0");  // its one begin that counted
    ads()->endAdUnitExposure("unit100");
    EXPECT_EQ(reported("I-ZUD001002"), 2u);
    EXPECT_EQ(reported("I-ZUD001004"), 2u);
    EXPECT_EQ(exposures(), std::vector<std::string>{"_xu unit0 1000"});
}

TEST_F(DAVAdExposureReporterTest, CutsGiveTheTimeToTheScreenItWasSpentOnAndRestartTheClocks) {
    activate();
    auto home = std::make_shared<HomeViewController>();
    show(home);
    ads()->beginAdUnitExposure("banner");
    clock().advance(3);
    show(std::make_shared<DetailViewController>());
    EXPECT_EQ(exposures(), (std::vector<std::string>{"_xu banner 3000", "_xa 3000"}));
    for (const auto& parameters : exposureParameters()) {
        EXPECT_EQ(parameterText(parameters, "_sc"), "HomeViewController");
        EXPECT_EQ(parameterInteger(parameters, "_si"), davScreen(*home)->instanceID());
    }

    // The engagement timer cuts with the current screen's parameters.
    clock().advance(2);
    foundation::NotificationCenter::defaultCenter().post(kDAVSessionReporterEngagementTimerDidFire);
    EXPECT_EQ(exposures().size(), 4u);
    EXPECT_EQ(exposures()[2], "_xu banner 2000");
    EXPECT_EQ(parameterText(exposureParameters()[3], "_sc"), "DetailViewController");

    // A refused cut drops its time all the same.
    ads()->setReportingEnabled(false);
    clock().advance(4);
    show(std::make_shared<HomeViewController>());
    EXPECT_EQ(reported("I-ZUD001007"), 1u);
    EXPECT_EQ(reported("I-ZUD001005"), 1u);
    ads()->setReportingEnabled(true);
    clock().advance(1.5);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(exposures().size(), 6u);
    EXPECT_EQ(exposures()[4], "_xu banner 1500");
    EXPECT_EQ(exposures()[5], "_xa 1500");
}

TEST_F(DAVAdExposureReporterTest, TimeSpentInactiveIsNeverCounted) {
    activate();
    ads()->beginAdUnitExposure("banner");
    clock().advance(2);
    resign();  // cut while still active
    clock().advance(100);
    uikit::UIApplication::sharedApplication()->enterForeground();
    activate();
    clock().advance(1.5);
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(exposures(), (std::vector<std::string>{"_xu banner 2000", "_xa 2000", "_xu banner 1500", "_xa 1500"}));

    // Ended while inactive: refused.
    ads()->beginAdUnitExposure("banner");
    clock().advance(2);
    resign();
    ads()->endAdUnitExposure("banner");
    EXPECT_EQ(reported("I-ZUD001011"), 1u);
    EXPECT_EQ(reported("I-ZUD001010"), 1u);
}

// Screen changes, activations, cuts and ends from four threads: the screen-view reporter's
// queue waits on the ad-exposure reporter's, which never waits back, so all of them finish.
TEST_F(DAVAdExposureReporterTest, FourThreadsDrivingBothReportersNeverDeadlock) {
    std::atomic<int> logged{0};
    auto sink = std::make_shared<runtime::Class>("DAVAnalytics");
    sink->addClassMethod<void(std::string, std::string, foundation::Dictionary)>(
        "logInternalEventWithOrigin:name:parameters:", [&logged](std::string, std::string, foundation::Dictionary) {
            // The logging road may ask for the current screen's parameters wherever it is not
            // already on the screen-view reporter's queue (the analytics layer does for events
            // without them): the ad-exposure reporter must not log while it holds its own.
            auto reporter = DAVScreenViewReporter::sharedInstance();
            if (!reporter->queue()->isCurrent()) (void)reporter->screenParameters();
            ++logged;
        });
    runtime::ScopedClass analytics(sink);
    auto reporter = DAVScreenViewReporter::sharedInstance();
    auto exposure = ads();
    reporter->handleApplicationDidBecomeActive({});
    const std::vector<std::shared_ptr<uikit::UIViewController>> controllers{std::make_shared<HomeViewController>(),
                                                                            std::make_shared<DetailViewController>()};
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) reporter->setCurrentViewController(controllers[i % 2]);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            reporter->handleApplicationWillResignActive({});
            reporter->handleApplicationDidBecomeActive({});
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) exposure->handleEngagementTimer({});
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            const std::string id = "unit" + std::to_string(i % 3);
            exposure->beginAdUnitExposure(id);
            sharedClock()->advance(2);
            exposure->endAdUnitExposure(id);
        }
    });
    for (auto& thread : threads) thread.join();
    reporter->queue()->sync([] {});
    ads()->endAdUnitExposure("unit0");  // every begin was ended
    EXPECT_EQ(reported("I-ZUD001004"), 1u);
    EXPECT_GT(logged.load(), 0);
}

}  // namespace
}  // namespace vedtest::measurement
