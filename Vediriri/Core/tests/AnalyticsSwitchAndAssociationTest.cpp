/*
 * Checks the analytics switch and the registry that ties created objects to a host. The switch
 * test compares what each setter call leaves in the user defaults with what a recorder collects
 * from the notification center; its steps build on one another, because the stored state carries
 * over from call to call. The registry tests count runs of a creation block, and use a weak
 * pointer to see when the registry lets go of an object.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Vediriri/Core/VAVIzeAssociationRegistration.h"
#include "Vediriri/Core/VEDConfiguration.h"
#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "Vediriri/Core/tests/CoreFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UserDefaults.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

class AnalyticsSwitch : public vedtest::core::CoreFixture {
protected:
    std::optional<Value> storedState() {
        return foundation::UserDefaults::standardUserDefaults()->objectForKey(kZOROzaredideMeasurementEnabledStateKey);
    }
    // Built together with the fixture, so it hears posts from the first call in the test body on.
    vedtest::core::NotificationRecorder posted{kZOROzaredideConfigurationSetEnabledNotification};
};

TEST_F(AnalyticsSwitch, PersistsWhenAskedAndAlwaysAnnounces) {
    auto configuration = ZOROzaredideConfiguration::sharedInstance();
    EXPECT_EQ(configuration, ZOROzaredideConfiguration::sharedInstance());
    EXPECT_EQ(VEDConfiguration::sharedInstance()->analyticsConfiguration(), configuration);

    configuration->setAnalyticsCollectionEnabled(false);
    EXPECT_EQ(storedState(), Value(int64_t(2)));
    // Storage keeps the 2 of the previous call although collection is now on; the new value
    // travels in the notification alone.
    configuration->setAnalyticsCollectionEnabled(true, false);
    EXPECT_EQ(storedState(), Value(int64_t(2)));  // not persisted
    configuration->setAnalyticsCollectionEnabled(true);
    EXPECT_EQ(storedState(), Value(int64_t(1)));
    configuration->setAnalyticsCollectionEnabled(true);

    ASSERT_EQ(posted.count(), 4u);
    // One entry per setter call, in order: the true that was not stored is announced as well, and
    // so is the repeated true at the end.
    const bool expected[] = {false, true, true, true};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(posted.at(i).object.objectAs<ZOROzaredideConfiguration>(), configuration);
        EXPECT_EQ(posted.at(i).userInfo, (Dictionary{{kZOROzaredideConfigurationSetEnabledNotification, expected[i]}}));
    }

    // An empty name and a null value each make the method return before it posts, so the count
    // stays at 4.
    configuration->postNotificationName("", Value(true));
    configuration->postNotificationName(kZOROzaredideConfigurationSetEnabledNotification, Value());
    EXPECT_EQ(posted.count(), 4u);
}

class Host : public runtime::Object {};

TEST(AssociationRegistration, OneObjectPerHostAndKeyReleasedWithTheHost) {
    int creations = 0;
    // Each run raises the counter and makes a different string ("made 1", then "made 2"), so a
    // reused object can be told from a fresh one.
    std::function<std::shared_ptr<std::string>()> make = [&] {
        return std::make_shared<std::string>("made " + std::to_string(++creations));
    };
    std::weak_ptr<std::string> watched;
    {
        Host first, second;
        auto object = VAVIzeAssociationRegistration::registeredObjectWithHost(first, "key", make);
        watched = object;
        EXPECT_EQ(VAVIzeAssociationRegistration::registeredObjectWithHost(first, "key", make), object);
        EXPECT_EQ(creations, 1);
        EXPECT_NE(VAVIzeAssociationRegistration::registeredObjectWithHost(second, "key", make), object);
        EXPECT_EQ(creations, 2);
        // Drops the test's last strong reference, so the weak pointer now depends on the registry
        // alone.
        object.reset();
        EXPECT_FALSE(watched.expired());  // held by the host's registry
    }
    EXPECT_TRUE(watched.expired());
}

TEST(AssociationRegistration, NullResultsAreNotKept) {
    Host host;
    int creations = 0;
    std::function<std::shared_ptr<int>()> makeNothing = [&]() -> std::shared_ptr<int> {
        ++creations;
        return nullptr;
    };
    // A null result leaves no entry and no mark behind: the second request runs the block again
    // instead of returning a remembered null or raising.
    EXPECT_EQ(VAVIzeAssociationRegistration::registeredObjectWithHost(host, "key", makeNothing), nullptr);
    EXPECT_EQ(VAVIzeAssociationRegistration::registeredObjectWithHost(host, "key", makeNothing), nullptr);
    EXPECT_EQ(creations, 2);
}

TEST(AssociationRegistration, ReenteringTheSameHostAndKeyRaisesAndStaysMarked) {
    auto host = std::make_shared<Host>();
    std::function<std::shared_ptr<int>()> other = [] { return std::make_shared<int>(7); };
    std::shared_ptr<int> nestedOther;
    // Requests an unrelated key first, then the very key being created. That second request has to
    // raise before it runs the block again, or the recursion would not end.
    std::function<std::shared_ptr<int>()> reentering = [&] {
        nestedOther = VAVIzeAssociationRegistration::registeredObjectWithHost(*host, "other", other);
        return VAVIzeAssociationRegistration::registeredObjectWithHost(*host, "key", reentering);
    };
    auto expectReentryRaise = [&] {
        try {
            VAVIzeAssociationRegistration::registeredObjectWithHost(*host, "key", reentering);
            ADD_FAILURE() << "nothing was raised";
        } catch (const foundation::Exception& exception) {
            EXPECT_EQ(exception.name(), "Reentering registeredObjectWithHost:key:creationBlock: not allowed");
            EXPECT_EQ(exception.reason(), "host: " + host->description() + " key: key");
        }
    };
    expectReentryRaise();
    ASSERT_TRUE(nestedOther);  // another key of the same host proceeds
    EXPECT_EQ(*nestedOther, 7);
    // The object made inside the nested request outlives the raise: the same pointer comes back
    // and `other` is not needed again.
    EXPECT_EQ(VAVIzeAssociationRegistration::registeredObjectWithHost(*host, "other", other), nestedOther);
    expectReentryRaise();  // the key stays marked
}

}  // namespace
