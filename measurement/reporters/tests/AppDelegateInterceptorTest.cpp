// The app-delegate interceptor: opened URLs and browsing activities reach the analytics
// layer's opened-URL road, answered NO; background sessions go to the network layer.

#include <gtest/gtest.h>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVAppDelegateInterceptor.h"
#include "measurement/reporters/DAVAppDelegateInterceptor.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/Class.h"
#include "testing/AppFixture.h"

namespace vedtest::measurement {
namespace {

// The listener set in SetUp collects each URL the analytics layer is handed. Tests call the
// interceptor directly, through its selectors, and then compare opened() with what they delivered.
class DAVAppDelegateInterceptorTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        DAVAnalytics::setOpenURLListener([this](const foundation::URL& url) {
            dispatch::MutexLock lock(openedMutex_);
            opened_.push_back(url.absoluteString());
        });
    }
    // The URLs the analytics layer was handed, once "DAVAnalyticsQueue" ran what was queued.
    std::vector<std::string> opened() {
        // The marker goes onto the same serial queue behind the work already there, so once it has
        // run, the earlier deliveries have reached the listener. The flag is shared with the
        // block, which may still run after a wait that timed out.
        auto done = std::make_shared<std::atomic<bool>>(false);
        DAVAnalytics::dispatchAsyncOnSerialQueue([done] { *done = true; });
        EXPECT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
        // Locked only after the wait: the listener needs this mutex too, so holding it earlier
        // would keep the queue from ever reaching the marker.
        dispatch::MutexLock lock(openedMutex_);
        return opened_;
    }

    std::shared_ptr<uikit::UIApplication> application_ = uikit::UIApplication::sharedApplication();
    std::shared_ptr<DAVAppDelegateInterceptor> interceptor_ = DAVAppDelegateInterceptor::sharedInstance();

private:
    // Guards opened_, which the listener appends to while the test's thread may be reading.
    dispatch::Mutex openedMutex_;
    std::vector<std::string> opened_;
};

TEST_F(DAVAppDelegateInterceptorTest, IsTheEnginesInterceptorFromLoadOn) {
    // Both accessors must give the same object, without the test having registered anything.
    EXPECT_EQ(DAVAppDelegateInterceptorSharedInstance(), interceptor_);
}

TEST_F(DAVAppDelegateInterceptorTest, OpenedURLsOfAnySchemePassUnchangedAndAreNeverConsumed) {
    const std::vector<std::string> links{"myapp://item/7?utm_source=news", "https://example.com/a?b=c",
                                         "weird+scheme:opaque"};
    // Each link is delivered twice, once by the open-URL helper and once by the source-application
    // selector, so three links make six entries, in pairs and in order. False tells the
    // application that the URL was not consumed.
    for (const auto& link : links) {
        const auto url = *foundation::URL::fromString(link);
        EXPECT_FALSE(uikit::UIApplicationDeliverOpenURL(*interceptor_, application_, url, {})) << link;
        EXPECT_FALSE(runtime::invoke<uikit::UIApplicationOpenURLSourceApplicationSignature>(
            *interceptor_, uikit::kUIApplicationOpenURLSourceApplicationSelector, application_, url,
            std::string("com.example.mail"), foundation::Dictionary()))
            << link;
    }
    EXPECT_EQ(opened(), (std::vector<std::string>{links[0], links[0], links[1], links[1], links[2], links[2]}));
}

TEST_F(DAVAppDelegateInterceptorTest, OnlyABrowsingActivitysPageIsOpenedAndTheRestorationHandlerIsLeftAlone) {
    // Each of the other two activities lacks one condition: handoff has a page but the wrong type,
    // pageless has the right type but no page. Only browsing meets both.
    auto browsing = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
    browsing->setWebpageURL(foundation::URL::fromString("https://example.com/deal?utm_campaign=spring"));
    auto handoff = std::make_shared<NSUserActivity>("com.example.handoff");
    handoff->setWebpageURL(foundation::URL::fromString("https://example.com/other"));
    auto pageless = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
    // Stays 0 unless something calls the restoration handler, which the interceptor must leave to
    // others.
    int restorations = 0;
    for (const auto& activity : {browsing, handoff, pageless}) {
        EXPECT_FALSE(runtime::invoke<uikit::UIApplicationContinueUserActivitySignature>(
            *interceptor_, uikit::kUIApplicationContinueUserActivitySelector, application_, activity,
            uikit::UIRestorationHandler([&](const auto&) { ++restorations; })));
    }
    EXPECT_EQ(opened(), std::vector<std::string>{"https://example.com/deal?utm_campaign=spring"});
    EXPECT_EQ(restorations, 0);
}

TEST_F(DAVAppDelegateInterceptorTest, TheBackgroundSessionsHandlerGoesToTheNetworkLayerUncalled) {
    int completions = 0;
    runtime::invoke<uikit::UIApplicationHandleEventsForBackgroundURLSessionSignature>(
        *interceptor_, uikit::kUIApplicationHandleEventsForBackgroundURLSessionSelector, application_,
        std::string("com.example.session"), std::function<void()>([&] { ++completions; }));
    // Checked before the main run loop gets a turn; afterwards a call by the interceptor could not
    // be told from one by the network layer.
    EXPECT_EQ(completions, 0) << "not called by the interceptor";
    // Lets the main queue run what is already waiting on it, without waiting for more.
    foundation::RunLoop::main().runFor(0);
    EXPECT_EQ(completions, 1) << "the network layer calls it, on the main queue";
}

}  // namespace
}  // namespace vedtest::measurement
