/*
 * Follows view controllers through tab changes, alerts and full-screen presentation, and checks
 * the exact order of their appearance callbacks. Screens write each callback into one shared log;
 * the fixture puts two of them into a tab bar controller inside a visible window. Tests that need
 * only the callbacks of their own steps clear the log first, since showing the window already
 * fills it. The last test needs no window and checks the limits on what an alert controller
 * accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIWindow.h"

namespace vedtest {
namespace {

using namespace ::uikit;

using Log = std::vector<std::string>;

// A screen that writes its callbacks into a shared log.
class Screen : public UIViewController {
public:
    Screen(std::string name, Log& log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { log_.push_back(name_ + " didLoad"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + " willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + " didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + " willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + " didDisappear"); }

private:
    std::string name_;
    Log& log_;
};

// The log is declared before the screens that refer to it, so it is built before them and
// destroyed after them.
struct OnScreen : ::testing::Test {
    Log log;
    std::shared_ptr<Screen> first = std::make_shared<Screen>("first", log);
    std::shared_ptr<Screen> second = std::make_shared<Screen>("second", log);
    std::shared_ptr<UITabBarController> tabs = std::make_shared<UITabBarController>();
    std::shared_ptr<UIWindow> window = std::make_shared<UIWindow>();

    void SetUp() override {
        tabs->setViewControllers({first, second});
        window->setRootViewController(tabs);
        // Showing the window is what loads the selected tab and makes it appear.
        window->makeKeyAndVisible();
    }
};

TEST_F(OnScreen, TabsLoadOnceAndAppearAtEachSelection) {
    EXPECT_EQ(log, (Log{"first didLoad", "first willAppear", "first didAppear"}));
    EXPECT_FALSE(second->isViewLoaded());
    log.clear();

    // The first change gives five entries, including the one load of the second screen. The change
    // back gives four, as both views are loaded by then. The last two calls add none, which makes
    // nine in all.
    tabs->setSelectedIndex(1);
    tabs->setSelectedIndex(0);
    tabs->setSelectedIndex(0);  // already selected
    tabs->setSelectedIndex(5);  // out of range
    EXPECT_EQ(log, (Log{"first willDisappear", "second didLoad", "second willAppear", "first didDisappear",
                        "second didAppear", "second willDisappear", "first willAppear", "second didDisappear",
                        "first didAppear"}));
    // A deselected tab keeps its loaded view and its tab bar controller, but the view leaves the
    // window.
    EXPECT_EQ(first->view()->window(), window);
    EXPECT_EQ(second->view()->window(), nullptr);
    EXPECT_EQ(second->tabBarController(), tabs);
}

TEST_F(OnScreen, AnAlertCoversWithoutDisappearanceAndClosesBeforeItsHandlerRuns) {
    log.clear();
    auto alert = UIAlertController::alertControllerWithTitle("Title", "Message", UIAlertControllerStyle::Alert);
    bool closedWhenHandled = false;
    // The handler records whether both sides of the presentation, presenter and alert, have
    // already let go of each other when it runs.
    auto verify = UIAlertAction::actionWithTitle("Verify", UIAlertActionStyle::Default, [&](const auto&) {
        closedWhenHandled = tabs->presentedViewController() == nullptr && alert->presentingViewController() == nullptr;
    });
    alert->addAction(verify);
    first->presentViewController(alert, true);
    EXPECT_EQ(tabs->presentedViewController(), alert) << "the root of the hierarchy presents";
    EXPECT_EQ(alert->view()->window(), window);
    EXPECT_TRUE(log.empty());

    // A tap on a disabled action is refused and leaves the alert up, so the same action can be
    // tapped again once enabled.
    verify->setEnabled(false);
    EXPECT_FALSE(alert->tapAction(verify));
    EXPECT_EQ(tabs->presentedViewController(), alert);
    verify->setEnabled(true);
    EXPECT_TRUE(alert->tapAction(verify));
    EXPECT_TRUE(closedWhenHandled);
    EXPECT_EQ(alert->view()->window(), nullptr);
}

TEST_F(OnScreen, PresentationIsRefusedWhileOneIsShownAndFromAScreenOffTheWindow) {
    foundation::LogCapture capture;
    auto shown = UIAlertController::alertControllerWithTitle("one", std::nullopt, UIAlertControllerStyle::Alert);
    auto refused = UIAlertController::alertControllerWithTitle("two", std::nullopt, UIAlertControllerStyle::Alert);
    first->presentViewController(shown, false);
    // The request comes from the first tab, but the tab bar controller is the one that presents,
    // and it already shows an alert. The new one is dropped and logged, not queued.
    first->presentViewController(refused, false);
    EXPECT_EQ(tabs->presentedViewController(), shown);
    EXPECT_EQ(refused->presentingViewController(), nullptr);
    EXPECT_TRUE(capture.contains("which is already presenting"));

    // Dismissing the presented alert itself closes it and frees the presenter, so the refusal that
    // follows has another cause.
    shown->dismissViewControllerAnimated(false);
    // The view is loaded but belongs to an unselected tab, so it is the missing window that leads
    // to the refusal, not a missing view.
    second->loadViewIfNeededForTesting();
    second->presentViewController(refused, false);
    EXPECT_EQ(tabs->presentedViewController(), nullptr);
    EXPECT_TRUE(capture.contains("whose view is not in the window hierarchy"));
}

TEST_F(OnScreen, AFullScreenPresentationMakesThePresenterDisappearUntilDismissed) {
    log.clear();
    auto modal = std::make_shared<Screen>("modal", log);
    modal->setModalPresentationStyle(UIModalPresentationStyle::FullScreen);
    // Unlike an alert, this style takes the covered screen through a full disappearance. The two
    // screens' callbacks interleave: the presenter's didDisappear comes only after the modal's
    // didAppear, and dismissal mirrors that order.
    first->presentViewController(modal, false);
    modal->dismissViewControllerAnimated(false);
    EXPECT_EQ(log,
              (Log{"first willDisappear", "modal didLoad", "modal willAppear", "modal didAppear", "first didDisappear",
                   "modal willDisappear", "first willAppear", "modal didDisappear", "first didAppear"}));
}

TEST(UIAlertController, TextFieldsOnlyInAlertsAndOneCancelAction) {
    auto sheet = UIAlertController::alertControllerWithTitle("t", "m", UIAlertControllerStyle::ActionSheet);
    // The style is checked before any configuration takes place, so an empty handler is enough
    // here.
    EXPECT_THROW(sheet->addTextFieldWithConfigurationHandler({}), foundation::Exception);

    auto alert = UIAlertController::alertControllerWithTitle("t", "m", UIAlertControllerStyle::Alert);
    std::shared_ptr<UITextField> configured;
    // The handler is run during this call, with the very field that is then listed in textFields.
    alert->addTextFieldWithConfigurationHandler([&](const auto& field) { configured = field; });
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(alert->textFields()[0], configured);
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::Cancel));
    EXPECT_THROW(alert->addAction(UIAlertAction::actionWithTitle("Also", UIAlertActionStyle::Cancel)),
                 foundation::Exception);
}

}  // namespace
}  // namespace vedtest
