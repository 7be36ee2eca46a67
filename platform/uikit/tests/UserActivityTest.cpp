/*
 * Checks that the user activity class is registered under its name and that an instance answers
 * its type and web page through selectors instead of direct calls. The address keeps its query on
 * the way through.
 */
#include <gtest/gtest.h>

#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/NSUserActivity.h"

namespace vedtest {
namespace {

TEST(NSUserActivityTest, TheClassIsReachableByNameAndItsInstancesAnswerTypeAndWebPage) {
    auto cls = runtime::classNamed(kNSUserActivityClassName);
    ASSERT_TRUE(cls);
    auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
    activity->setWebpageURL(foundation::URL::fromString("https://example.com/a?utm_source=news"));
    // Both selectors are asserted first, so a missing method ends the test here and is never
    // invoked.
    ASSERT_TRUE(activity->respondsTo(kNSUserActivityActivityTypeSelector));
    ASSERT_TRUE(activity->respondsTo(kNSUserActivityWebpageURLSelector));
    EXPECT_EQ(runtime::invoke<std::string()>(*activity, kNSUserActivityActivityTypeSelector),
              NSUserActivityTypeBrowsingWeb);
    auto url = runtime::invoke<std::optional<foundation::URL>()>(*activity, kNSUserActivityWebpageURLSelector);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), "https://example.com/a?utm_source=news");
}

}  // namespace
}  // namespace vedtest
