/*
 * Exercises how a component container turns the components declared by library classes into
 * instances. The tests build small library classes whose creation blocks count their runs, hand
 * them to a container as registrants and then look protocols up. Comparing the count after
 * construction with the count after the lookups separates eager creation from lazy, and cached
 * instances from those made anew. Further tests cover competing registrations, emptying the cache,
 * and blocks that call back into the container while it is still being built.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDComponentType.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Core/tests/CoreFixture.h"

namespace {

class Service {
public:
    virtual ~Service() = default;
};
class ServiceObject : public runtime::Object, public Service {};
// Both a service and a lifecycle maintainer, so the container can find the maintainer through the
// instance it has cached. It keeps the apps in the order it hears of them, which also shows how
// often it was told.
class Maintained : public ServiceObject, public VEDComponentLifecycleMaintainer {
public:
    void appWillBeDeleted(std::shared_ptr<VAVIze> app) override { heardApps.push_back(app); }
    std::vector<std::shared_ptr<VAVIze>> heardApps;
};

const runtime::Protocol kService = runtime::Protocol::of<Service>("Service");

// One library class declaring one component, counting how often its block runs.
struct TestLibrary {
    std::shared_ptr<runtime::Class> cls;
    // The creation block holds this counter through its own shared_ptr, so the count stays valid
    // whichever of the block and the struct lives longer.
    std::shared_ptr<int> creations = std::make_shared<int>(0);

    TestLibrary(const std::string& name, long timing, bool cacheable, bool returnsNull = false,
                const runtime::Protocol& protocol = kService)
        : cls(std::make_shared<runtime::Class>(name)) {
        // A local copy for the block to capture: naming the member inside `[=]` would capture
        // `this` instead and tie the block to the struct's lifetime.
        auto creations = this->creations;
        VEDComponentCreationBlock block = [=](VEDComponentContainer&, bool* isCacheable) -> runtime::Id {
            // Counted before the result is chosen, so runs that return null show up too.
            ++*creations;
            *isCacheable = cacheable;
            return returnsNull ? nullptr : std::make_shared<ServiceObject>();
        };
        VEDLibrary::adopt(
            *cls, [=] { return std::vector{VEDComponent::componentWithProtocol(protocol, timing, {}, block)}; });
    }
};

class ComponentContainer : public vedtest::core::CoreFixture {
protected:
    // Makes the app directly, without configuring it, so the name passed in is what tells a
    // default app from a named one.
    std::shared_ptr<VAVIze> makeApp(const std::string& name) {
        return std::make_shared<VAVIze>(name, std::make_shared<VEDOptions>());
    }
};

TEST_F(ComponentContainer, CreationFollowsTimingAppAndCacheability) {
    struct Case {
        long timing;
        bool cacheable;
        bool defaultApp;
        int createdAtPopulation;
        int createdAfterTwoLookups;
        bool sameObject;
    };
    // The columns add up: an always-eager component that is not cacheable is made once during
    // population and once per lookup, so 1 becomes 3. A cacheable one made eagerly stays at 1,
    // because both lookups find it in the cache. Eager-in-default-app acts as eager under the
    // default name and as lazy under "named".
    const Case cases[] = {
        {VEDInstantiationTimingLazy, true, true, 0, 1, true},
        {VEDInstantiationTimingLazy, false, true, 0, 2, false},
        {VEDInstantiationTimingAlwaysEager, true, false, 1, 1, true},
        {VEDInstantiationTimingAlwaysEager, false, false, 1, 3, false},
        {VEDInstantiationTimingEagerInDefaultApp, true, true, 1, 1, true},
        {VEDInstantiationTimingEagerInDefaultApp, true, false, 0, 1, true},
        {42, true, true, 0, 1, true},  // unknown timing: lazy
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "timing " << c.timing << " cacheable " << c.cacheable << " default app "
                                        << c.defaultApp);
        TestLibrary library("Library", c.timing, c.cacheable);
        auto app = makeApp(c.defaultApp ? kVEDDefaultAppName : "named");
        VEDComponentContainer container(app, {library.cls});
        EXPECT_EQ(*library.creations, c.createdAtPopulation);
        auto first = container.instanceForProtocol(kService);
        auto second = container.instanceForProtocol(kService);
        EXPECT_EQ(*library.creations, c.createdAfterTwoLookups);
        // Two nulls would compare equal, so both lookups must have produced something before
        // identity means anything.
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first == second, c.sameObject);
    }
}

TEST_F(ComponentContainer, NullResultsAreNotCachedAndUnknownProtocolsGiveNull) {
    TestLibrary library("Library", VEDInstantiationTimingAlwaysEager, true, /*returnsNull=*/true);
    VEDComponentContainer container(makeApp("named"), {library.cls});
    // The eager run during population already returned null. The lookup that follows finds nothing
    // cached and runs the block a second time, although the block asked for caching.
    EXPECT_EQ(*library.creations, 1);
    EXPECT_EQ(container.instanceForProtocol(kService), nullptr);
    EXPECT_EQ(*library.creations, 2);
    EXPECT_TRUE(container.cachedInstances().empty());

    // Neither an unregistered protocol nor a null container counts as an error: both give null,
    // and the log stays empty.
    EXPECT_EQ(container.instanceForProtocol(runtime::Protocol("Nobody")), nullptr);
    EXPECT_EQ(VEDComponentType::instanceForProtocol(kService, nullptr), nullptr);
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(ComponentContainer, FirstRegistrationOfAProtocolWinsAndNonConformingInstancesAreLoggedButUsed) {
    TestLibrary first("First", VEDInstantiationTimingLazy, true);
    TestLibrary second("Second", VEDInstantiationTimingLazy, true);
    // Registered under "Other" although its block makes a ServiceObject, which implements Service.
    // The mismatch comes to light when the instance is requested, not at registration.
    TestLibrary mislabelled("Mislabelled", VEDInstantiationTimingLazy, false, false, runtime::Protocol("Other"));
    auto container = std::make_shared<VEDComponentContainer>(
        makeApp("named"), VEDComponentContainer::Registrants{first.cls, second.cls, mislabelled.cls});
    EXPECT_EQ(
        messagesWithCode("I-COR000029"),
        std::vector<std::string>{"Attempted to register protocol Service, but it already has an implementation."});

    // The second library was turned away at registration, so the lookup runs the first library's
    // block and the other counter stays at 0.
    EXPECT_TRUE(VEDComponentType::instanceForProtocol<Service>(kService, container));
    EXPECT_EQ(*first.creations, 1);
    EXPECT_EQ(*second.creations, 0);

    EXPECT_TRUE(container->instanceForProtocol(runtime::Protocol("Other")));
    EXPECT_EQ(messagesWithCode("I-COR000030"),
              std::vector<std::string>{"An instance conforming to Other was requested, but the instance provided does "
                                       "not conform to the protocol"});
}

TEST_F(ComponentContainer, RemovingCachedInstancesTellsMaintainersAndKeepsTheBlocks) {
    // Both objects are made up front and returned by the blocks, so pointers can be compared
    // before and after the cache is emptied.
    auto maintained = std::make_shared<Maintained>();
    auto plain = std::make_shared<ServiceObject>();
    auto cls = std::make_shared<runtime::Class>("Library");
    const runtime::Protocol kMaintained("Maintained");
    const runtime::Protocol kPlain("Plain");
    int plainCreations = 0;
    VEDLibrary::adopt(*cls, [&] {
        return std::vector{
            VEDComponent::componentWithProtocol(kMaintained,
                                                [&](VEDComponentContainer&, bool* cacheable) -> runtime::Id {
                                                    *cacheable = true;
                                                    return maintained;
                                                }),
            VEDComponent::componentWithProtocol(kPlain, [&](VEDComponentContainer&, bool* cacheable) -> runtime::Id {
                ++plainCreations;
                *cacheable = true;
                return plain;
            })};
    });
    auto app = makeApp("named");
    VEDComponentContainer container(app, {cls});
    // Both protocols are looked up first so that two instances sit in the cache; removal has to
    // reach the maintainer among them and pass over the plain one.
    container.instanceForProtocol(kMaintained);
    container.instanceForProtocol(kPlain);
    EXPECT_EQ(container.cachedInstances().size(), 2u);

    container.removeAllCachedInstances();
    // Matches exactly one entry, so the maintainer was told once, with the container's own app.
    EXPECT_THAT(maintained->heardApps, testing::ElementsAre(app));
    EXPECT_TRUE(container.cachedInstances().empty());
    // The block hands back the same object again, so the pointer cannot show a new creation; the
    // counter going from 1 to 2 does.
    EXPECT_EQ(container.instanceForProtocol(kPlain), plain);
    EXPECT_EQ(plainCreations, 2);
}

TEST_F(ComponentContainer, CreationBlocksMayLookUpOtherProtocolsAndTheApp) {
    auto cls = std::make_shared<runtime::Class>("Library");
    const runtime::Protocol kInner("Inner");
    std::shared_ptr<VAVIze> seenApp;
    runtime::Id seenInner;
    VEDLibrary::adopt(*cls, [&] {
        return std::vector{
            VEDComponent::componentWithProtocol(kInner,
                                                [](VEDComponentContainer&, bool* cacheable) -> runtime::Id {
                                                    *cacheable = true;
                                                    return std::make_shared<ServiceObject>();
                                                }),
            VEDComponent::componentWithProtocol(kService, VEDInstantiationTimingAlwaysEager,
                                                {VEDDependency::dependencyWithProtocol(kInner, false)},
                                                [&](VEDComponentContainer& container, bool*) -> runtime::Id {
                                                    // Runs inside the container's constructor, because
                                                    // the component is always eager. The app and the
                                                    // registrations of the other components must
                                                    // therefore be in place before eager creation
                                                    // begins.
                                                    seenApp = container.app();
                                                    seenInner = container.instanceForProtocol(kInner);
                                                    return std::make_shared<ServiceObject>();
                                                })};
    });
    auto app = makeApp("named");
    VEDComponentContainer container(app, {cls});
    EXPECT_EQ(seenApp, app);
    ASSERT_TRUE(seenInner);
    // The instance made for the nested request was cached during population and serves later
    // lookups too.
    EXPECT_EQ(container.instanceForProtocol(kInner), seenInner);
}

}  // namespace
