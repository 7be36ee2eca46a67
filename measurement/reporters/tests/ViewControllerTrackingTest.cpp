// View-controller tracking on the uikit stand-in: the load-time wrappers, the key window's
// stack kept at each appearance and disappearance, the pick of the current controller
// through containers and presentations, manual screens, the window's resign, and the
// performance delegate.

#include <gtest/gtest.h>

#include "measurement/reporters/DAVScreenReporting.h"
#include "measurement/reporters/DAVScreenViewReporterDelegate.h"
#include "measurement/reporters/DAVViewControllerTracking.h"
#include "measurement/reporters/DAVViewControllerWrappers.h"
#include "measurement/reporters/tests/ScreenReporterFixture.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodReplacement.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/utilities/Logger.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using screens::DetailViewController;
using screens::HomeViewController;

// Three separate types, because Class::make<T> ties each runtime class to its own C++ type, and
// the test of private classes needs three names.
struct PrivateController : uikit::UIViewController {};
struct PrivateBaseController : uikit::UIViewController {};
struct SheetController : uikit::UIViewController {};

// An outside library's performance delegate: writes down what it is told.
struct PerfDelegate : runtime::Object {
    // The pointers serve only to compare identity and keep no controller alive, so they mustn't be
    // dereferenced later. The flag tells whether the controller is one that screen reporting
    // tracks.
    std::vector<std::pair<uikit::UIViewController*, bool>> appeared;
    std::vector<uikit::UIViewController*> disappeared;
};

// Tests act on windows and controllers as an app would, and never call the tracking code for an
// appearance themselves. Each appearance updates the stack, the pick of a current controller
// follows, and the reporter logs a screen view on its own queue, which screenClasses() drains
// before it reads.
class DAVViewControllerTrackingTest : public ScreenReporterFixture {
protected:
    void SetUp() override {
        ScreenReporterFixture::SetUp();
        activate();
    }
    void TearDown() override {
        // The reporter lets go of the delegate before the delegate's class is unregistered, and
        // both happen while the base fixture still has its reporter.
        reporter_->setVediririPerfDelegate(nullptr);
        perfClass_.reset();
        ScreenReporterFixture::TearDown();
    }
    // A performance delegate of a class that answers both operations, set on the reporter.
    std::shared_ptr<PerfDelegate> installPerfDelegate() {
        // The class gets both methods before the delegate reaches the reporter, so it already
        // answers both selectors when it is set. The fixture holds the registration until
        // TearDown(), and the caller keeps the returned pointer to read the lists.
        perfClass_.emplace(runtime::Class::make<PerfDelegate>("TrackingPerfDelegate"));
        (*perfClass_)
            ->addInstanceMethod<PerfDelegate, DAVScreenViewReporterDelegateDidAppear>(
                kDAVScreenViewReporterDelegateDidAppearSelector,
                [](PerfDelegate& self, std::shared_ptr<uikit::UIViewController> controller, bool tracked) {
                    self.appeared.emplace_back(controller.get(), tracked);
                });
        (*perfClass_)
            ->addInstanceMethod<PerfDelegate, DAVScreenViewReporterDelegateDidDisappear>(
                kDAVScreenViewReporterDelegateDidDisappearSelector,
                [](PerfDelegate& self, std::shared_ptr<uikit::UIViewController> controller) {
                    self.disappeared.push_back(controller.get());
                });
        auto perf = std::make_shared<PerfDelegate>();
        reporter_->setVediririPerfDelegate(perf);
        return perf;
    }
    std::vector<std::string> screenClasses() {
        // An empty block run synchronously returns after the work queued before it, so views still
        // on their way are counted.
        reporter_->queue()->sync([] {});
        std::vector<std::string> classes;
        // A view without the parameter becomes "-" instead of being skipped, so positions in the
        // result still match those in screenViews().
        for (const auto& view : screenViews()) classes.push_back(parameterText(view, "_sc").value_or("-"));
        return classes;
    }
    // A full-screen presentation, as the platform makes it.
    static void present(const std::shared_ptr<uikit::UIViewController>& presenter,
                        const std::shared_ptr<uikit::UIViewController>& controller, bool fullScreen) {
        // The style decides what happens to the presenter: full screen makes it disappear, while
        // with the default style it stays on screen beneath the new controller.
        if (fullScreen) controller->setModalPresentationStyle(uikit::UIModalPresentationStyle::FullScreen);
        presenter->presentViewController(controller, false);
    }

    std::optional<runtime::ScopedClass> perfClass_;
};

TEST_F(DAVViewControllerTrackingTest, TheLoadHookWrapsOnlyWhenReportingIsOnAndNothingStandsInTheWay) {
    // At debug level, so that a line logged that low still reaches the capture.
    utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelDebug);
    struct Case {
        const char* name;
        foundation::Dictionary info;
        const char* blocker;  // a class registered under this name, or none
        bool withAppear, withDisappear;
        const char* code;  // the line logged
        bool wrapped;
    };
    // Empty info leaves reporting on, as the last case shows. Of the two class names registered as
    // a possible blocker, one stops the wrapping and the other only goes with the line logged when
    // it succeeds. Each refusal has its own code, which tells the reasons apart.
    const Case cases[] = {
        {"reporting off",
         {{kDAVScreenReportingEnabledPlistKey, Value(int64_t(0))}},
         nullptr,
         true,
         true,
         "I-ZUD036001",
         false},
        {"older library", {}, "DODORerirovi", true, true, "I-ZUD036005", false},
        {"no appear", {}, nullptr, false, true, "I-ZUD036003", false},
        {"no disappear", {}, nullptr, true, false, "I-ZUD036004", false},
        {"wrapped", {}, "ZOROzaredide", true, true, "I-ZUD036002", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeInfoPlist(c.info);
        // Registered for one pass only, so a blocker can't affect the next case.
        std::optional<runtime::ScopedClass> blocker;
        if (c.blocker) blocker.emplace(std::make_shared<runtime::Class>(c.blocker));
        // A new class each time, so no case starts from methods that an earlier one has wrapped.
        auto cls = runtime::Class::make<HomeViewController>("TrackingTest.ViewController");
        int calls = 0;
        auto count = [&calls](uikit::UIViewController&, bool) { ++calls; };
        if (c.withAppear) {
            cls->addInstanceMethod<uikit::UIViewController, void(bool)>(uikit::kUIViewControllerViewDidAppearSelector,
                                                                        count);
        }
        if (c.withDisappear) {
            cls->addInstanceMethod<uikit::UIViewController, void(bool)>(
                uikit::kUIViewControllerViewDidDisappearSelector, count);
        }
        // Taken before the hook runs. A changed implementation afterwards is the sign that a
        // method was wrapped.
        const auto appear = cls->instanceImplementation(uikit::kUIViewControllerViewDidAppearSelector);
        const auto disappear = cls->instanceImplementation(uikit::kUIViewControllerViewDidDisappearSelector);
        utilities::LoggerCapture capture;
        DAVWrapViewControllerAppearance(*cls);
        EXPECT_TRUE(capture.containsCode(c.code));
        // Both methods change or neither does. A class that lacks only the disappearance method
        // must keep its appearance method untouched, or appearances would be tracked with no
        // matching disappearances.
        EXPECT_EQ(cls->instanceImplementation(uikit::kUIViewControllerViewDidAppearSelector) != appear, c.wrapped);
        EXPECT_EQ(cls->instanceImplementation(uikit::kUIViewControllerViewDidDisappearSelector) != disappear,
                  c.wrapped);
        if (c.wrapped) {
            auto controller = std::make_shared<HomeViewController>();
            // Goes through the implementation now installed, the wrapper, so a count of 1 shows
            // that it passes the call on, and does so once.
            runtime::callImplementation<void(bool)>(
                cls->instanceImplementation(uikit::kUIViewControllerViewDidAppearSelector), *controller,
                uikit::kUIViewControllerViewDidAppearSelector, false);
            EXPECT_EQ(calls, 1) << "the displaced implementation runs";
        }
    }
}

TEST_F(DAVViewControllerTrackingTest, ALoneRootBecomesCurrentAndStaysTheOldestEntryWhenItDisappears) {
    auto home = std::make_shared<HomeViewController>();
    window_->setRootViewController(home);
    auto modal = std::make_shared<DetailViewController>();
    present(home, modal, true);
    ASSERT_FALSE(home->isAppeared());
    // The modal adds a second entry without pushing out home, which has already disappeared.
    // Entries hold weak pointers, hence the lock() below.
    ASSERT_EQ(DAVCurrentStack()->entries.size(), 2u);
    EXPECT_EQ(DAVCurrentStack()->entries.front().lock(), home) << "the oldest entry stays after disappearing";
    // Home appears again and is logged a third time, but with the "_si" of its first view: coming
    // back reuses the controller's screen instead of making a new one.
    modal->dismissViewControllerAnimated(false);
    EXPECT_EQ(screenClasses(),
              (std::vector<std::string>{"HomeViewController", "DetailViewController", "HomeViewController"}));
    auto views = screenViews();
    EXPECT_EQ(parameterInteger(views[2], "_si"), parameterInteger(views[0], "_si"))
        << "the controller keeps its screen";
}

TEST_F(DAVViewControllerTrackingTest, TheVisibleChildOfANavigationControllerBecomesCurrent) {
    auto navigation = std::make_shared<uikit::UINavigationController>();
    auto home = std::make_shared<HomeViewController>();
    // Pushed before the navigation controller is in the window, so home first appears together
    // with its container. The container is never reported itself, which is why the list below
    // starts with home.
    navigation->pushViewController(home, false);
    window_->setRootViewController(navigation);
    auto detail = std::make_shared<DetailViewController>();
    navigation->pushViewController(detail, true);
    EXPECT_EQ(screenClasses(), (std::vector<std::string>{"HomeViewController", "DetailViewController"}));
    // With both screens known, the stack's entries pick themselves again.
    navigation->popViewControllerAnimated(true);
    // Only the last view is checked, since this step is about who becomes current after the pop.
    EXPECT_EQ(screenClasses().back(), "HomeViewController");
}

TEST_F(DAVViewControllerTrackingTest, APresentedControllerBecomesCurrentWhileItIsBeingPresented) {
    auto home = std::make_shared<HomeViewController>();
    window_->setRootViewController(home);
    // Both controllers are on screen at this point, and the presented one is picked over its
    // presenter.
    present(home, std::make_shared<DetailViewController>(), false);  // home stays on screen beneath it
    EXPECT_EQ(screenClasses(), (std::vector<std::string>{"HomeViewController", "DetailViewController"}));
}

TEST_F(DAVViewControllerTrackingTest, APrivateClassFromAnotherBundleIsNeverStackedNorCurrent) {
    runtime::ScopedClass privateClass(runtime::Class::make<PrivateController>("_UIPrivateController"));
    runtime::ScopedClass privateBase(runtime::Class::make<PrivateBaseController>("Platform._Base"));
    runtime::ScopedClass sheet(runtime::Class::make<SheetController>("Platform.Sheet"));
    // The sheet's own name has no underscore. It counts as private through its superclass, along
    // the chain Platform.Sheet, Platform._Base, UIViewController, so the check has to climb the
    // superclasses and look past the module prefix.
    sheet->setSuperclass(privateBase.get());
    privateBase->setSuperclass(uikit::UIViewControllerClass());
    // Puts both classes in the platform's bundle instead of the app's for the length of the test.
    const foundation::ScopedOverride bundles(foundation::Bundle::bundlesForClassesForTesting(),
                                             {{"_UIPrivateController", foundation::Bundle::platformBundle()},
                                              {"Platform.Sheet", foundation::Bundle::platformBundle()}});
    // Installed before home becomes the root, so home's appearance is the first one recorded.
    const auto perf = installPerfDelegate();

    auto home = std::make_shared<HomeViewController>();
    window_->setRootViewController(home);
    for (std::shared_ptr<uikit::UIViewController> hidden :
         {std::shared_ptr<uikit::UIViewController>(std::make_shared<PrivateController>()),
          std::shared_ptr<uikit::UIViewController>(std::make_shared<SheetController>())}) {
        present(home, hidden, false);
        // Checked while the controller is still presented, so its absence means it was never
        // stacked, not that it was removed on dismissal.
        EXPECT_EQ(DAVIndexOfViewControllerInStack(hidden.get(), *DAVCurrentStack()), kDAVViewControllerNotFound);
        EXPECT_FALSE(DAVShouldSetAsDefaultScreenClass(hidden));
        hidden->dismissViewControllerAnimated(false);
    }
    EXPECT_EQ(screenClasses(), std::vector<std::string>{"HomeViewController"});
    // Home appears once, because presentations that aren't full screen leave it in place. The
    // other two are the hidden controllers: the delegate hears of them, but with the flag false,
    // and also of their two dismissals.
    ASSERT_EQ(perf->appeared.size(), 3u);
    EXPECT_EQ(perf->appeared[0], (std::pair<uikit::UIViewController*, bool>(home.get(), true)));
    EXPECT_FALSE(perf->appeared[1].second);
    EXPECT_FALSE(perf->appeared[2].second);
    EXPECT_EQ(perf->disappeared.size(), 2u);
}

TEST_F(DAVViewControllerTrackingTest, TheDelegateSettingOffTellsTheDelegateNothing) {
    startSharedEngine();
    takeSettings({{"measurement.screen.vediriri_performance_delegate", "0"}});
    const auto perf = installPerfDelegate();
    window_->setRootViewController(std::make_shared<HomeViewController>());
    // Replacing the root makes the first controller disappear and the second appear, so both
    // delegate methods would have had something to report.
    window_->setRootViewController(std::make_shared<DetailViewController>());
    EXPECT_TRUE(perf->appeared.empty());
    EXPECT_TRUE(perf->disappeared.empty());
}

TEST_F(DAVViewControllerTrackingTest, AManualScreenStaysCurrentWhileItsControllerIsOnScreen) {
    auto home = std::make_shared<HomeViewController>();
    window_->setRootViewController(home);
    reporter_->setScreenName("Checkout", std::nullopt);
    // Home stays on screen under this presentation, so the manual screen holds and no third view
    // is logged. Without setScreenName() the same presentation makes DetailViewController current,
    // as an earlier test shows.
    present(home, std::make_shared<DetailViewController>(), false);
    auto views = screenViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(parameterText(views[1], "_sn"), "Checkout");
    EXPECT_EQ(reporter_->currentScreen()->name(), "Checkout");
}

TEST_F(DAVViewControllerTrackingTest, AKeyWindowsResignPicksTheNewKeyWindowsCurrentController) {
    window_->setRootViewController(std::make_shared<HomeViewController>());
    auto other = std::make_shared<uikit::UIWindow>();
    other->setRootViewController(std::make_shared<DetailViewController>());
    other->makeKeyAndVisible();
    // The first window still has its root on screen, so no controller appears at this step. The
    // third view can come only from the other window's resign, which picks again from the window
    // that is now key.
    window_->makeKeyWindow();
    EXPECT_EQ(screenClasses(),
              (std::vector<std::string>{"HomeViewController", "DetailViewController", "HomeViewController"}));
}

}  // namespace
}  // namespace vedtest::measurement
