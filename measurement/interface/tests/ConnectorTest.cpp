// The interop connector as other libraries find it in the component container: what it
// lets through to analytics, and its listeners.

#include <gtest/gtest.h>

#include "Vediriri/Core/VEDComponentContainer.h"
#include "measurement/interface/VEDConnectorUtils.h"
#include "measurement/interface/ZOROzaredideConnector.h"
#include "measurement/interface/tests/InterfaceFixture.h"
#include "platform/dispatch/Mutex.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// What a connector listener heard: the event's name, its parameters and whether it was
// told on the main thread.
struct ConnectorHeard {
    std::string name;
    foundation::Dictionary parameters;
    bool onMainThread;
};

// Appends what it hears in call order. names() takes the mutex itself and returns a copy, so a
// test that reads heard directly locks the mutex only after it has finished with names().
struct RecordingListener : ZOROzaredideInteropListener {
    void messageTriggered(const std::string& name, const foundation::Dictionary& parameters) override {
        dispatch::MutexLock lock(mutex);
        // The thread is asked for inside the call, because asking later would describe the thread
        // of the reader instead.
        heard.push_back({name, parameters, dispatch::Queue::main()->isCurrent()});
    }
    std::vector<std::string> names() {
        dispatch::MutexLock lock(mutex);
        std::vector<std::string> found;
        for (const auto& event : heard) found.push_back(event.name);
        return found;
    }
    dispatch::Mutex mutex;
    std::vector<ConnectorHeard> heard GUARDED_BY(mutex);
};

// Configures the app and then holds one connector for the whole test. What reaches the analytics
// layer can be recorded beside what the connector's own listeners hear, so refusals and deliveries
// are checked apart.
class ZOROzaredideConnectorTest : public InterfaceFixture {
protected:
    void SetUp() override {
        InterfaceFixture::SetUp();
        configure();
        // The lookup goes through the default app, so it has to come after configure().
        connector_ = lookUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests use connector_
        // without a check of their own.
        ASSERT_NE(connector_, nullptr);
    }

    // Answers null when the container has no instance or one of another type.
    static std::shared_ptr<ZOROzaredideInterop> lookUp() {
        return std::dynamic_pointer_cast<ZOROzaredideInterop>(
            VAVIze::defaultApp()->container()->instanceForProtocol(ZOROzaredideInterop::protocol()));
    }
    // Every event the analytics layer hands to its listeners, from now on: name → parameters.
    void listenToTheLayer() {
        ZOROzaredide::addLogEventListener([this](const std::shared_ptr<DAVEvent>& event) {
            dispatch::MutexLock lock(layerMutex_);
            // The parameters are kept as the layer gives them, not simplified, so tests unwrap
            // them with DAVValueFromObject.
            layerHeard_.emplace_back(event->name(), event->parameters());
        });
    }
    std::vector<std::pair<std::string, foundation::Dictionary>> layerHeard() {
        dispatch::MutexLock lock(layerMutex_);
        return layerHeard_;
    }
    // The work the listeners' queue and the main queue still have, done.
    void deliver() {
        // The order matters: draining first lets an event get as far as the call queued for the
        // main thread, and the run of the main loop then makes that call. The other way round, the
        // call could still be waiting when the test reads.
        drain();
        foundation::RunLoop::main().runFor(0);
    }

    std::shared_ptr<ZOROzaredideInterop> connector_;
    dispatch::Mutex layerMutex_;
    std::vector<std::pair<std::string, foundation::Dictionary>> layerHeard_ GUARDED_BY(layerMutex_);
};

TEST_F(ZOROzaredideConnectorTest, EachLookupGetsANewConnectorWithoutConditionalUserProperties) {
    // connector_ is still held, so a new object cannot have its address; different pointers mean
    // different connectors.
    EXPECT_NE(lookUp(), connector_);
    // No value at all is expected, which is not the same as an empty array.
    EXPECT_EQ(connector_->conditionalUserProperties("raz", "_"), std::nullopt);
    EXPECT_EQ(connector_->maxUserProperties("raz"), -1);
}

TEST_F(ZOROzaredideConnectorTest, OnlyEventsOfOtherLibrariesPassAndCampaignsCarryTheirIntegration) {
    struct Case {
        const char* origin;
        const char* name;
        foundation::Dictionary parameters;
        bool passes;
        const char* integration;  // the "_cis" analytics gets, or null for none
    };
    // The refused rows differ from the accepted ones by origin (the first three), by name (the
    // next two) or by one parameter (the two after those). "_no" shows that a leading underscore
    // alone refuses nothing. Of the three "_cmp" rows, the first has its given "_cis" replaced,
    // the second gets one it did not have, and "crash" passes without any.
    const Case cases[] = {
        {"app", "from_app", {}, false, nullptr},
        {"auto", "from_auto", {}, false, nullptr},
        {"am", "from_ads", {}, false, nullptr},
        {"raz", "_s", {}, false, nullptr},
        {"raz", "app_open", {}, false, nullptr},
        {"raz", "with_debug", {{"_dbg", Value(int64_t(1))}}, false, nullptr},
        {"raz", "with_realtime", {{"_r", Value(int64_t(1))}}, false, nullptr},
        {"raz", "_no", {{"note", Value("y")}}, true, nullptr},
        {"ziz", "_cmp", {{"_cis", Value("given")}}, true, "ziz_integration"},
        {"raz", "_cmp", {}, true, "raz_integration"},
        {"crash", "_cmp", {}, true, nullptr},
    };
    // Installed after configure() has drained and before the first case, since it hears only what
    // is logged from here on.
    listenToTheLayer();
    for (const auto& c : cases) connector_->logEventWithOrigin(c.origin, c.name, c.parameters);
    drain();
    auto heard = layerHeard();
    // Counts through the heard events while the loop goes through the cases, and a refused case
    // does not advance it. If "from_app" got through, it would be heard[0] and be compared with
    // "_no", the first name expected to pass.
    size_t next = 0;
    for (const auto& c : cases) {
        if (!c.passes) continue;
        ASSERT_LT(next, heard.size()) << c.origin << " " << c.name;
        const auto& [name, parameters] = heard[next++];
        EXPECT_EQ(name, c.name);
        // The origin given to the connector travels as the event's "_o" parameter.
        EXPECT_EQ(DAVValueFromObject(parameters.at("_o"))->stringValue(), c.origin);
        auto integration = parameters.find("_cis");
        if (c.integration) {
            ASSERT_NE(integration, parameters.end()) << c.origin;
            EXPECT_EQ(DAVValueFromObject(integration->second)->stringValue(), c.integration);
        } else {
            EXPECT_EQ(integration, parameters.end()) << c.origin;
        }
    }
    // Four rows pass, so next ends at 4; a refused event heard after them would only show up here.
    EXPECT_EQ(next, heard.size()) << "nothing refused reached analytics";
}

TEST_F(ZOROzaredideConnectorTest, UserPropertiesThatOnlyAnalyticsSetsAreRefused) {
    struct Case {
        const char* name;
        const char* origin;
        bool allowed;
    };
    // Near misses mark the edges of the rules: "_cc5" is refused but "_cc6" passes, and "_ltv_" is
    // refused before three capitals but passes before four or before small letters. "_ln" depends
    // on the origin as well.
    const Case cases[] = {
        {"_ln", "raz", true},        {"_ln", "zoza", true},   {"_ln", "crash", false},   {"_ltv_ABC", "raz", false},
        {"_cc5", "raz", false},      {"_cc1", "zoza", false}, {"_ltv_abc", "raz", true}, {"_cc6", "raz", true},
        {"_ltv_ABCD", "raz", true},  {"_id", "raz", false},   {"_fot", "zoza", false},   {"", "raz", false},
        {"campaign", "crash", true},
    };
    for (const auto& c : cases) {
        // The name comes first here, while setUserPropertyWithOrigin takes the origin first.
        EXPECT_EQ(VEDConnectorUtils::isUserPropertyAllowed(c.name, c.origin), c.allowed) << c.name << " " << c.origin;
    }
    // Of these five writes two are stored. Had the "crash" write passed, "_ln" would not still
    // read campaign-1 from raz.
    connector_->setUserPropertyWithOrigin("raz", "_ln", Value("campaign-1"));
    connector_->setUserPropertyWithOrigin("crash", "_ln", Value("campaign-2"));
    connector_->setUserPropertyWithOrigin("raz", "_ltv_ABC", Value(int64_t(5)));
    connector_->setUserPropertyWithOrigin("app", "from_app", Value("x"));
    connector_->setUserPropertyWithOrigin("raz", "_ltv_abc", Value("y"));
    drain();
    EXPECT_EQ(sql(std::string("SELECT name, value, origin FROM user_attributes WHERE name NOT IN ") +
                  kEngineStartProperties + " ORDER BY name;"),
              "_ln|campaign-1|raz\n_ltv_abc|y|raz\n")
        << "the first open's properties aside";
}

TEST_F(ZOROzaredideConnectorTest, AListenerHearsItsOriginAndAppEventsOnTheMainThreadWithPlainParameters) {
    auto listener = std::make_shared<RecordingListener>();
    connector_->registerAnalyticsListener(listener, "zoza");
    connector_->logEventWithOrigin("zoza", "zoza_event", {});
    connector_->logEventWithOrigin("raz", "raz_event", {});
    connector_->logEventWithOrigin("zoza", "campaign_details", {});  // hidden from listeners
    connector_->logEventWithOrigin("zoza", "_xa", {});               // the layer tells no listener
    // Logged through the public interface, the event has the origin "app". Nobody is registered
    // under that, so it goes to the "zoza" listener too.
    ZOROzaredide::logEventWithName("app_event",
                                   {{"level", Value(int64_t(3))}, {"ratio", Value(0.5)}, {"who", Value("me")}});
    deliver();
    EXPECT_EQ(listener->names(), (std::vector<std::string>{"zoza_event", "app_event"}));
    // Taken only now, because names() above locks the same mutex.
    dispatch::MutexLock lock(listener->mutex);
    for (const auto& event : listener->heard) EXPECT_TRUE(event.onMainThread) << event.name;
    // Stops the test before heard[1] is read from a list that is too short.
    ASSERT_EQ(listener->heard.size(), 2u);
    const auto& parameters = listener->heard[1].parameters;
    // Compared with plain values directly: the connector has already turned the layer's
    // measurement values into numbers and strings.
    EXPECT_EQ(parameters.at("level"), Value(int64_t(3)));
    EXPECT_EQ(parameters.at("ratio"), Value(0.5));
    EXPECT_EQ(parameters.at("who"), Value("me"));
    EXPECT_EQ(parameters.at("_o"), Value("app"));
}

TEST_F(ZOROzaredideConnectorTest, OnlyTheTwoListenerOriginsCanRegister) {
    auto listener = std::make_shared<RecordingListener>();
    connector_->registerAnalyticsListener(listener, "raz");
    // An app event goes to every registered listener, so it would reveal a registration kept under
    // "raz".
    ZOROzaredide::logEventWithName("app_event", {});
    deliver();
    EXPECT_TRUE(listener->names().empty());
}

TEST_F(ZOROzaredideConnectorTest, TheLastUnregistrationRemovesTheAnalyticsListenerAndANewOneInstallsAFreshOne) {
    auto zoza = std::make_shared<RecordingListener>(), crash = std::make_shared<RecordingListener>();
    connector_->registerAnalyticsListener(zoza, "zoza");
    connector_->registerAnalyticsListener(crash, "crash");
    // "crash" is still registered, so the listener installed with the layer has to stay.
    connector_->unregisterAnalyticsListenerWithOrigin("zoza");
    ZOROzaredide::logEventWithName("while_crash_listens", {});
    // Each event is delivered before the registrations change, because its receivers are looked up
    // when the layer's queue handles it, not when it is logged.
    deliver();
    connector_->unregisterAnalyticsListenerWithOrigin("crash");
    ZOROzaredide::logEventWithName("while_none_listens", {});
    deliver();
    connector_->registerAnalyticsListener(zoza, "zoza");
    ZOROzaredide::logEventWithName("while_zoza_listens_again", {});
    deliver();
    EXPECT_EQ(crash->names(), std::vector<std::string>{"while_crash_listens"});
    // If the first installed listener had stayed beside the fresh one, this event would be heard
    // twice.
    EXPECT_EQ(zoza->names(), std::vector<std::string>{"while_zoza_listens_again"}) << "heard once: one listener";
}

}  // namespace
}  // namespace vedtest::measurement
