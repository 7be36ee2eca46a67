// The screen-view reporter on the uikit stand-in: screens from view controllers and from the
// app, the screen views they report while the app is active, and the screen parameters.

#include <gtest/gtest.h>

#include <limits>

#include "measurement/foundation/DAVAEU.h"
#include "measurement/reporters/DAVScreenReporting.h"
#include "measurement/reporters/DAVScreenViewReporterDelegate.h"
#include "measurement/reporters/tests/ScreenReporterFixture.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using screens::DetailViewController;
using screens::HomeViewController;

// Empty types of their own, so that a test can register each under a class name of its choice
// without touching the shared controllers.
struct TrailingDotController : uikit::UIViewController {};
struct LongNameController : uikit::UIViewController {};

// The tests drive the reporter through the fixture's show(), activate() and resign(), then check
// the "_vs" events and the logged codes. A missing event alone could have several causes; the code
// tells which path was taken.
class DAVScreenViewReporterTest : public ScreenReporterFixture {};

TEST_F(DAVScreenViewReporterTest, TheInfoPlistSwitchDecidesWhetherScreensAreReported) {
    struct Case {
        foundation::Dictionary info;
        bool enabled;
    };
    // The first key decides whenever it is present, even with a value that is not a number, which
    // counts as on: "off" together with a false automatic key still gives true. The automatic key
    // matters just when the first is absent, and with neither key reporting is on.
    const Case cases[] = {
        {{}, true},
        {{{kDAVScreenReportingEnabledPlistKey, Value(int64_t(0))}}, false},
        {{{kDAVScreenReportingEnabledPlistKey, Value(false)}}, false},
        {{{kDAVScreenReportingEnabledPlistKey, Value("NO")}}, true},  // not a number
        {{{kDAVAutomaticScreenReportingEnabledPlistKey, Value(false)}}, false},
        {{{kDAVScreenReportingEnabledPlistKey, Value(true)},
          {kDAVAutomaticScreenReportingEnabledPlistKey, Value(false)}},
         true},
        {{{kDAVScreenReportingEnabledPlistKey, Value("off")},
          {kDAVAutomaticScreenReportingEnabledPlistKey, Value(false)}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Value(c.info).description());
        writeInfoPlist(c.info);
        EXPECT_EQ(DAVIsScreenReportingEnabled(), c.enabled);
    }

    writeInfoPlist({{kDAVScreenReportingEnabledPlistKey, Value(int64_t(0))}});
    // Active before any screen appears, so the missing screen views below come from the switch and
    // not from an inactive app.
    activate();
    show(std::make_shared<HomeViewController>());
    reporter_->setScreenName("Checkout", std::nullopt);
    // Logged once in total, although a controller was shown and a name was set.
    EXPECT_EQ(reported("I-ZUD031000"), 1u);
    EXPECT_TRUE(reporter_->screenParameters().empty());
    EXPECT_TRUE(screenViews().empty());
}

TEST_F(DAVScreenViewReporterTest, TheScreenClassIsTheUnprefixedClassNameCutTo100) {
    // The name is what follows the last dot, so "A.B.Deep" gives "Deep". Where nothing follows the
    // dot, as in "Class.", the whole name is kept.
    const std::pair<const char*, const char*> names[] = {
        {"Module.HomeViewController", "HomeViewController"},
        {"A.B.Deep", "Deep"},
        {"Plain", "Plain"},
        {"Class.", "Class."},
        {".", "."},
    };
    for (const auto& [name, unprefixed] : names) EXPECT_EQ(DAVUnprefixedClassName(name), unprefixed) << name;

    activate();
    show(std::make_shared<HomeViewController>());  // a C++ type's namespaces are its prefix
    // The registration must stand before the controller is shown, because the screen's class is
    // taken from the registered name; it lasts until the end of the scope.
    runtime::ScopedClass trailing(runtime::Class::make<TrailingDotController>("Class."));
    show(std::make_shared<TrailingDotController>());
    // Without its prefix the name has 120 characters, so the event carries the first 100 and the
    // cut is logged once.
    const std::string longName(120, 'L');
    runtime::ScopedClass longClass(runtime::Class::make<LongNameController>("Module." + longName));
    // Kept in a variable because the stack holds controllers weakly, and the manual screen below
    // needs this one still on top.
    auto longController = std::make_shared<LongNameController>();
    show(longController);
    auto views = screenViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(parameterText(views[0], "_sc"), "HomeViewController");
    EXPECT_EQ(parameterText(views[1], "_sc"), "Class.");
    EXPECT_EQ(parameterText(views[2], "_sc"), longName.substr(0, 100));
    EXPECT_EQ(reported("I-ZUD031007"), 1u);

    // A manual screen takes the top's class name whole.
    reporter_->setScreenName("Long", std::nullopt);
    std::optional<std::string> name, screenClass;
    reporter_->getScreenName(&name, &screenClass);
    EXPECT_EQ(name, "Long");
    // All 120 characters, unlike the 100 in the screen view above.
    EXPECT_EQ(screenClass, longName);
    EXPECT_EQ(davScreen(*longController)->className(), longName);
    EXPECT_TRUE(davScreen(*longController)->isManuallySet());
}

TEST_F(DAVScreenViewReporterTest, AControllerCurrentAgainKeepsItsScreenAndAlreadyCurrentChangesNothing) {
    activate();
    // Both controllers stay alive for the whole test, since a screen belongs to its controller and
    // is found again through it.
    auto home = std::make_shared<HomeViewController>();
    auto detail = std::make_shared<DetailViewController>();
    show(home);
    show(detail);
    show(home);
    // Neither this call nor the null one below adds a screen view; each leaves one message,
    // checked by the two codes further down.
    reporter_->setCurrentViewController(home);  // already current
    reporter_->setCurrentViewController(nullptr);
    auto views = screenViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_FALSE(views[0].count("_pi"));
    EXPECT_EQ(parameterInteger(views[1], "_si"), *parameterInteger(views[0], "_si") + 1);  // the counter grows by one
    // Home keeps its first ID when it returns: with n for home and n + 1 for detail, the third
    // view has n again, not n + 2.
    EXPECT_EQ(parameterInteger(views[2], "_si"), parameterInteger(views[0], "_si"));
    EXPECT_EQ(parameterText(views[2], "_pc"), "DetailViewController");
    EXPECT_EQ(parameterInteger(views[2], "_pi"), parameterInteger(views[1], "_si"));
    // The previous screen came from a controller and has no name, so the key is left out instead
    // of being sent empty.
    EXPECT_FALSE(views[2].count("_pn"));
    EXPECT_EQ(reported("I-ZUD031006"), 1u);
    EXPECT_EQ(reported("I-ZUD031005"), 1u);

    // The refused null call has not cleared the current screen.
    const auto parameters = reporter_->screenParameters();
    EXPECT_EQ(parameterText(parameters, "_sc"), "HomeViewController");
    EXPECT_EQ(parameterInteger(parameters, "_si"), parameterInteger(views[0], "_si"));
    EXPECT_FALSE(parameters.count("_sn"));
}

TEST_F(DAVScreenViewReporterTest, TheAppNamesTheScreenOnTheTopController) {
    activate();
    reporter_->setScreenName("Checkout", std::nullopt);
    EXPECT_EQ(reported("I-ZUD031003"), 1u);  // no controller has appeared
    auto home = std::make_shared<HomeViewController>();
    show(home);
    // A name of 101 characters and, in the next call, an empty class are both refused, each with
    // its own code and without a screen view.
    reporter_->setScreenName(std::string(101, 'n'), std::nullopt);
    reporter_->setScreenName("Checkout", "");
    EXPECT_EQ(reported("I-ZUD031001"), 1u);
    EXPECT_EQ(reported("I-ZUD031002"), 1u);

    reporter_->setScreenName("Checkout", "CheckoutScreen");
    // Same name and same class as the current screen, so it is logged and dropped.
    reporter_->setScreenName("Checkout", "CheckoutScreen");  // a duplicate
    EXPECT_EQ(reported("I-ZUD031004"), 1u);
    auto views = screenViews();
    // Home and the accepted "Checkout"; the refused and repeated calls added nothing.
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(parameterText(views[1], "_sn"), "Checkout");
    EXPECT_EQ(parameterText(views[1], "_sc"), "CheckoutScreen");
    EXPECT_EQ(parameterText(views[1], "_pc"), "HomeViewController");
    EXPECT_TRUE(davScreen(*home)->isManuallySet());

    // Without a class the top's gives it; two absent names are equal.
    reporter_->setScreenName(std::nullopt, std::nullopt);
    // The call before took "HomeViewController" from the top controller and had no name. This one
    // spells out the same pair, so it counts as a duplicate: the code reaches 2 and the views stop
    // at 3.
    reporter_->setScreenName(std::nullopt, "HomeViewController");
    EXPECT_EQ(reported("I-ZUD031004"), 2u);
    EXPECT_EQ(screenViews().size(), 3u);
    EXPECT_EQ(reporter_->screenParameters().count("_sn"), 0u);
}

TEST_F(DAVScreenViewReporterTest, WhileInactiveScreensWaitForTheNextActivation) {
    // Held by the test, as the stack's weak reference would not keep it until the activation.
    auto home = std::make_shared<HomeViewController>();
    show(home);
    EXPECT_EQ(reported("I-ZUD031013"), 1u);
    EXPECT_TRUE(screenViews().empty());
    // The screen is set but not yet reported, and no parameters are given out while the app is
    // inactive.
    EXPECT_TRUE(reporter_->screenParameters().empty());

    activate();
    auto views = screenViews();
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(parameterText(views[0], "_sc"), "HomeViewController");
    EXPECT_FALSE(reporter_->screenParameters().empty());

    resign();
    // Leaving the foreground hides the parameters but does not forget the screen: it is still the
    // previous one for the detail view below.
    EXPECT_TRUE(reporter_->screenParameters().empty());
    show(std::make_shared<DetailViewController>());
    // The system's order on a return: entering the foreground comes before becoming active.
    uikit::UIApplication::sharedApplication()->enterForeground();
    activate();
    views = screenViews();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(parameterText(views[1], "_sc"), "DetailViewController");
    EXPECT_EQ(parameterText(views[1], "_pc"), "HomeViewController");

    resign();
    uikit::UIApplication::sharedApplication()->enterForeground();
    activate();  // the current screen was reported already
    // Still two, because an activation reports a waiting screen, not one that has been reported.
    EXPECT_EQ(screenViews().size(), 2u);
}

TEST_F(DAVScreenViewReporterTest, EngagementTimeRidesOnScreenViewsWithAPreviousScreenAndTimeAboveZero) {
    // Engagement time comes from the shared engine, so it must be running, with the setting below
    // taken, before the first screen appears.
    startSharedEngine();
    takeSettings({{"measurement.collection.efficient_engagement_reporting_enabled", "1"}});
    activate();
    show(std::make_shared<HomeViewController>());
    // Two seconds on the test's clock, which the next screen view reports as 2000 milliseconds.
    clock().advance(2);
    show(std::make_shared<DetailViewController>());
    show(std::make_shared<HomeViewController>());  // no time has passed
    auto views = screenViews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_FALSE(views[0].count("_et"));  // no previous screen
    EXPECT_EQ(parameterInteger(views[1], "_et"), 2000);
    // This view does have a previous screen, but the time since it is zero, and zero is left out.
    EXPECT_FALSE(views[2].count("_et"));
}

TEST_F(DAVScreenViewReporterTest, InstanceIDsWrapAtTheSixtyFourBitBounds) {
    // A separate reporter whose first ID is the largest possible, so the second screen already
    // goes past the range.
    auto reporter = DAVScreenViewReporter::initWithFirstScreenInstanceID(std::numeric_limits<int64_t>::max());
    // Called directly because the fixture's activate() waits on the queue of the shared reporter,
    // not of this one.
    reporter->handleApplicationDidBecomeActive({});
    show(std::make_shared<HomeViewController>(), reporter);
    show(std::make_shared<DetailViewController>(), reporter);
    // An empty block run synchronously returns after the work queued before it, so both views are
    // logged by now.
    reporter->queue()->sync([] {});
    auto views = screenViews();
    ASSERT_EQ(views.size(), 2u);
    // The given ID is used for the first screen itself, and the next one goes from the maximum to
    // the minimum.
    EXPECT_EQ(parameterInteger(views[0], "_si"), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(parameterInteger(views[1], "_si"), std::numeric_limits<int64_t>::min());
}

struct CompleteScreenDelegate : runtime::Object {};
struct PartialScreenDelegate : runtime::Object {};

TEST_F(DAVScreenViewReporterTest, ThePerformanceDelegateMustAnswerBothCallsAndIsHeldWeakly) {
    // The delegate's calls are looked up by selector, so the methods are registered on runtime
    // classes. This one answers both; the other lacks the appear call.
    runtime::ScopedClass complete(runtime::Class::make<CompleteScreenDelegate>("CompleteScreenDelegate"));
    complete->addInstanceMethod<CompleteScreenDelegate, DAVScreenViewReporterDelegateDidAppear>(
        kDAVScreenViewReporterDelegateDidAppearSelector,
        [](CompleteScreenDelegate&, std::shared_ptr<uikit::UIViewController>, bool) {});
    complete->addInstanceMethod<CompleteScreenDelegate, DAVScreenViewReporterDelegateDidDisappear>(
        kDAVScreenViewReporterDelegateDidDisappearSelector,
        [](CompleteScreenDelegate&, std::shared_ptr<uikit::UIViewController>) {});
    runtime::ScopedClass partial(runtime::Class::make<PartialScreenDelegate>("PartialScreenDelegate"));
    partial->addInstanceMethod<PartialScreenDelegate, DAVScreenViewReporterDelegateDidDisappear>(
        kDAVScreenViewReporterDelegateDidDisappearSelector,
        [](PartialScreenDelegate&, std::shared_ptr<uikit::UIViewController>) {});

    reporter_->setVediririPerfDelegate(std::make_shared<PartialScreenDelegate>());
    // The delegate was a temporary, so the null getter below would not prove a refusal by itself;
    // this code does.
    EXPECT_EQ(reported("I-ZUD031019"), 1u);
    EXPECT_EQ(reporter_->vediririPerfDelegate(), nullptr);

    auto first = std::make_shared<CompleteScreenDelegate>();
    reporter_->setVediririPerfDelegate(first);
    // Refused with I-ZUD031016 while the first delegate is alive: a new one does not replace it.
    reporter_->setVediririPerfDelegate(std::make_shared<CompleteScreenDelegate>());
    EXPECT_EQ(reported("I-ZUD031016"), 1u);
    EXPECT_EQ(reporter_->vediririPerfDelegate(), first);
    // The test held the last strong reference, so the reporter's weak one is now empty and the
    // place is free for another.
    first.reset();
    EXPECT_EQ(reporter_->vediririPerfDelegate(), nullptr);
    auto second = std::make_shared<CompleteScreenDelegate>();
    reporter_->setVediririPerfDelegate(second);  // the old one has gone
    EXPECT_EQ(reporter_->vediririPerfDelegate(), second);
    // Null clears the delegate even while the current one is alive, without the refusal a second
    // delegate meets.
    reporter_->setVediririPerfDelegate(nullptr);
    EXPECT_EQ(reporter_->vediririPerfDelegate(), nullptr);
}

TEST_F(DAVScreenViewReporterTest, ReachableByNameAsTheFoundationAndTheAnalyticsLayerLookItUp) {
    auto cls = runtime::classNamed("DAVScreenViewReporter");
    ASSERT_TRUE(cls);
    // The lookup by name gives the same object the fixture holds, not a second reporter.
    EXPECT_EQ(cls->invoke<runtime::Id()>("sharedInstance"), reporter_);
    EXPECT_FALSE(DAVIsAppActive());
    activate();
    EXPECT_TRUE(DAVIsAppActive());
    auto home = std::make_shared<HomeViewController>();  // the stack holds it weakly
    show(home);
    // The call by selector spells out its signature, so the name is wrapped in an optional to fit
    // the parameter type.
    runtime::invoke<void(std::optional<std::string>, std::optional<std::string>)>(
        *reporter_, "setScreenName:screenClass:", std::optional<std::string>("Menu"), std::nullopt);
    auto parameters = runtime::invoke<foundation::Dictionary()>(*reporter_, "screenParameters");
    EXPECT_EQ(parameterText(parameters, "_sn"), "Menu");
    resign();
    EXPECT_FALSE(DAVIsAppActive());
}

}  // namespace
}  // namespace vedtest::measurement
