/*
 * Drives the analytics layer through its static calls and checks the results from outside: what
 * listeners and interceptors hear, what the database holds, which error events arise and which
 * codes are logged. Calls made before start-up wait behind a gate, so many tests act first, then
 * call startAnalytics(), which opens the gate and drains the queues. After start-up, drain() has
 * to stand between an asynchronous call and the check of its effect. While the gate is closed
 * drain() would wait in vain, and tests use settle() or the serial queue instead. Time comes from
 * the fixture's clock, which the tests move by hand.
 */
#include <gtest/gtest.h>

#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/analytics/tests/AnalyticsFixture.h"
#include "measurement/engine/DAVAppDelegateInterceptor.h"
#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIApplication.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

// What a listener heard: name, origin and parameters of each event, in order.
struct Heard {
    std::string name;
    std::string origin;
    // Lets the start-up test compare the order of arrival with the order of logging.
    double timestamp = 0;
    foundation::Dictionary parameters;
};

// Listeners run on the layer's queues while the test body runs on the main thread, so heard_ is
// touched only under heardMutex_. The other members are used without a lock and belong to the main
// thread.
class DAVAnalyticsTest : public AnalyticsFixture {
protected:
    void SetUp() override {
        AnalyticsFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);
        // Registered before any test starts the layer, so the first start is counted too.
        willStart_ = foundation::NotificationCenter::defaultCenter().addObserver(
            kDAVAnalyticsWillStartNotification, Value(), [this](const auto&) { ++starts_; });
    }
    // The observer captures this test object and the two registrations reach beyond it, so they
    // are undone before the base fixture is taken down and before the next test begins.
    void TearDown() override {
        foundation::NotificationCenter::defaultCenter().removeObserver(willStart_);
        DAVRegisterInAppPurchaseTransactionReporter(nullptr);
        DAVRegisterAppDelegateInterceptor(nullptr);
        AnalyticsFixture::TearDown();
    }

    // Copies the fields out of the event at once, so later checks do not depend on what happens to
    // the event object. It can be called before start-up; the listener then hears the held events
    // when the gate opens.
    void listen() {
        DAVAnalytics::addLogEventListener([this](const std::shared_ptr<DAVEvent>& event) {
            dispatch::MutexLock lock(heardMutex_);
            heard_.push_back({event->name(), event->origin(), event->timestamp(), event->parameters()});
        });
    }
    // Returns a copy, so the caller can walk through it without holding the lock.
    std::vector<Heard> heard() {
        dispatch::MutexLock lock(heardMutex_);
        return heard_;
    }
    std::vector<std::string> heardNames() {
        std::vector<std::string> names;
        for (const auto& event : heard()) names.push_back(event.name);
        return names;
    }
    // Reads the database and not the listeners, so it also shows events that were stored but not
    // heard. The query's text output has one name per line, in order of insertion.
    std::vector<std::string> storedNames() {
        std::istringstream rows(sql("SELECT name FROM raw_events ORDER BY rowid;"));
        std::vector<std::string> names;
        for (std::string line; std::getline(rows, line);) names.push_back(line);
        return names;
    }
    // The stored user properties, internal ones included.
    foundation::Dictionary storedProperties() {
        // The callback refers to this local promise, so the function must not return before the
        // answer has come. drain() pushes the query through the gate and the engine first; the
        // bounded wait then covers the last hop to the answer queue.
        std::promise<foundation::Dictionary> answer;
        auto queue = dispatch::Queue::create("vedtest.analytics.answers");
        DAVAnalytics::userPropertiesIncludingInternal(true, queue, [&answer, queue](foundation::Dictionary found) {
            EXPECT_TRUE(queue->isCurrent()) << "answered on the queue given";
            answer.set_value(found);
        });
        drain();
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds)), std::future_status::ready);
        return future.get();
    }

    // A "DAVScreenViewReporter" whose current screen is HomeViewController and which records
    // the screens the app names.
    void installScreenReporter() {
        // The class is made at run time under the name given here and answers to selectors, so the
        // test needs no real screen reporter.
        struct Reporter : runtime::Object {};
        auto cls = runtime::Class::make<Reporter>("DAVScreenViewReporter");
        auto shared = std::make_shared<Reporter>();
        // The lambda owns the object and returns the same one for every call.
        cls->addClassMethod<runtime::Id()>("sharedInstance", [shared]() -> runtime::Id { return shared; });
        cls->addInstanceMethod<Reporter, foundation::Dictionary()>("screenParameters", [](Reporter&) {
            return foundation::Dictionary{{"_sc", Value("HomeViewController")}, {"_si", Value(int64_t(7))}};
        });
        cls->addInstanceMethod<Reporter, void(std::optional<std::string>, std::optional<std::string>)>(
            "setScreenName:screenClass:",
            [this](Reporter&, std::optional<std::string> name, std::optional<std::string> screenClass) {
                // A missing argument is written as "nil", so an absent name can be told from an
                // empty one in the expected strings.
                namedScreens_.push_back(name.value_or("nil") + "/" + screenClass.value_or("nil"));
            });
        // Held in a member, so the scoped class lasts beyond this helper and through the rest of
        // the test.
        screenReporter_.emplace(cls);
    }

    foundation::NotificationCenter::ObserverToken willStart_ = 0;
    std::optional<runtime::ScopedClass> screenReporter_;
    std::vector<std::string> namedScreens_;  // main thread
    // How often the start notification came; a refused or repeated start must leave it alone.
    int starts_ = 0;
    dispatch::Mutex heardMutex_;
    std::vector<Heard> heard_;
};

// Two threads log 500 events each against a moving clock while the gate is closed. After start-up
// all 1000 must arrive, with timestamps that never go back and each thread's own order kept.
TEST_F(DAVAnalyticsTest, EventsLoggedBeforeStartUpReachTheEngineInTimestampOrderBehindItsCreation) {
    listen();
    std::atomic<bool> logging{true};
    // Moves the clock in steps of a millisecond while the others log, so the events get different
    // timestamps and a wrong order would show.
    std::thread ticking([this, &logging] {
        while (logging) clock().advance(0.001);
    });
    auto logFrom = [](const std::string& name) {
        for (int i = 0; i < 500; ++i) DAVAnalytics::logEventWithName(name, {{"n", Value(int64_t(i))}});
    };
    std::thread first(logFrom, "first_thread"), second(logFrom, "second_thread");
    first.join();
    second.join();
    // Stopped only after both logging threads are done, so the clock moves during all of their
    // calls.
    logging = false;
    ticking.join();
    // Logging alone must not create the engine; that is left to start-up.
    EXPECT_FALSE(DAVMeasurement::hasSharedInstance());

    // Waits for the engine to store them too: the test leaves no work behind.
    startAnalytics();
    auto events = heard();
    ASSERT_EQ(events.size(), 1000u);
    // One counter per thread, holding the "n" expected next from it.
    int64_t next[2] = {0, 0};
    for (size_t i = 0; i < events.size(); ++i) {
        if (i > 0) {
            // Equal neighbours are allowed, since two events can be logged between two ticks of
            // the clock.
            EXPECT_LE(events[i - 1].timestamp, events[i].timestamp) << i;
        }
        // The threads may interleave in any way, so each event is checked only against its own
        // thread's counter. For first 0, second 0, first 1 the counters go from 0/0 to 1/0, 1/1
        // and 2/1.
        auto& expected = next[events[i].name == "first_thread" ? 0 : 1];
        EXPECT_EQ(parameterText(events[i].parameters, "n"), std::to_string(expected++));
    }
    EXPECT_EQ(starts_, 1);
}

// The second start asks for collection to be off, so an option taken over by mistake would show in
// the last check. The log line about the missing tag appears twice, which proves that the second
// call did run its checks.
TEST_F(DAVAnalyticsTest, ASecondStartRepeatsOnlyTheChecks) {
    startAnalytics({{"VEDIRIRI_ANALYTICS_COLLECTION_ENABLED", Value(true)}});
    auto engine = DAVMeasurement::sharedInstance();
    startAnalytics({{"VEDIRIRI_ANALYTICS_COLLECTION_ENABLED", Value(false)}});
    EXPECT_EQ(starts_, 1);
    EXPECT_EQ(logged("I-ZUD025030"), 2u) << "no log tag among the options, both times";
    EXPECT_EQ(DAVMeasurement::sharedInstance(), engine);
    EXPECT_TRUE(DAVAnalytics::isAnalyticsEnabled());
}

// Each case is one start with its own set of classes present, origin and plist. The first three
// are refused, each with a code of its own; the fourth differs from the third only in having the
// public interface class, and starts.
TEST_F(DAVAnalyticsTest, WhoStartsIsDecidedByTheClassesPresentAndTheServicePlist) {
    struct Case {
        bool olderFramework;
        bool publicInterface;
        const char* origin;
        bool servicePlist;
        const char* refusal;  // the code logged, or null when it starts
    };
    // Refused starts change nothing, so the one that starts comes last.
    const Case cases[] = {
        {true, true, "fa", false, "I-ZUD025029"},
        {false, true, "am", false, "I-ZUD025026"},
        {false, false, "fa", true, "I-ZUD025027"},
        {false, true, "fa", true, nullptr},
    };
    for (const auto& c : cases) {
        // Both classes are scoped to one turn of the loop, so no case inherits those of the case
        // before.
        std::optional<runtime::ScopedClass> older, interface;
        if (c.olderFramework) older.emplace(std::make_shared<runtime::Class>("DODORerirovi"));
        if (c.publicInterface) interface.emplace(std::make_shared<runtime::Class>("ZOROzaredide"));
        std::error_code ignored;
        // Removes what an earlier case may have written. That there may be no such file is
        // expected, hence the ignored error.
        std::filesystem::remove(bundlePath() + "/VazuruService-Info.plist", ignored);
        if (c.servicePlist) writeResource("VazuruService-Info.plist", "<plist><dict/></plist>");
        // Counted before the start, so the check below sees only the lines this case adds.
        const size_t refusals = c.refusal ? logged(c.refusal) : 0;
        DAVAnalytics::startWithAppID(kAppID, c.origin, {});
        // Not drain(): after a refused start the gate is still closed, and a queued operation
        // would not run.
        settle();
        EXPECT_EQ(starts_, c.refusal ? 0 : 1) << c.origin << c.olderFramework << c.publicInterface << c.servicePlist;
        if (c.refusal) {
            EXPECT_EQ(logged(c.refusal) - refusals, 1u) << c.refusal;
            EXPECT_FALSE(DAVMeasurement::hasSharedInstance());
        }
    }
}

// Deactivation outranks the later request. The request is still written to the persisted state as
// 1, yet both the layer and the engine report that they are off.
TEST_F(DAVAnalyticsTest, ADeactivatedProcessPersistsTheRequestButStaysOff) {
    startAnalytics({{"VEDIRIRI_ANALYTICS_COLLECTION_DEACTIVATED", Value(true)},
                    {"VEDIRIRI_ANALYTICS_COLLECTION_ENABLED", Value("yes")}});  // the wrong type counts as absent
    DAVAnalytics::setAnalyticsEnabled(true, true);
    drain();
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->measurementEnabledState(), 1);
    EXPECT_FALSE(DAVAnalytics::isAnalyticsEnabled());
    EXPECT_FALSE(DAVMeasurement::sharedInstance()->isEnabled());
    // Gives the main loop time to install a delegate proxy, so that its absence means something.
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_FALSE(uikit::UIApplication::sharedApplication()->delegateProxy()) << "the app's delegate left alone";
}

// Three posts of the same notification: one from a foreign object is ignored, one with text in
// place of a flag is only logged, and the one with the right object and a boolean switches
// collection off.
TEST_F(DAVAnalyticsTest, OnlyTheStartsConfigurationObjectSwitchesCollection) {
    auto configuration = std::make_shared<int>(1), other = std::make_shared<int>(2);
    startAnalytics({{"VEDIRIRI_ANALYTICS_CONFIGURATION", Value::object(configuration)}});
    ASSERT_TRUE(DAVAnalytics::isAnalyticsEnabled());
    auto& center = foundation::NotificationCenter::defaultCenter();
    const char* name = kDAVAnalyticsConfigurationSetEnabledNotification;
    center.post(name, Value::object(other), {{name, Value(false)}});
    drain();
    EXPECT_TRUE(DAVAnalytics::isAnalyticsEnabled());
    center.post(name, Value::object(configuration), {{name, Value("no")}});
    // Only the monitor's log line is awaited here, which settle() covers.
    settle();
    EXPECT_EQ(logged("I-ZUD025000"), 1u);
    center.post(name, Value::object(configuration), {{name, Value(false)}});
    drain();
    EXPECT_FALSE(DAVAnalytics::isAnalyticsEnabled());
    EXPECT_FALSE(DAVMeasurement::sharedInstance()->isEnabled());
    EXPECT_EQ(DAVPersistedConfig::sharedInstance()->measurementEnabledState(), 0) << "the core persists, not the layer";
}

// Follows one public event through the interceptor and back, then internal events that pass it by,
// and last an event logged while collection is off.
TEST_F(DAVAnalyticsTest, TheInterceptorTakesPublicEventsAndGivesThemBackOnce) {
    installScreenReporter();
    startAnalytics();
    listen();
    std::vector<std::pair<std::string, foundation::Dictionary>> intercepted;
    DAVAnalytics::setLogEventInterceptor([&intercepted](const std::string& origin, const std::string& name,
                                                        const foundation::Dictionary& parameters, double timestamp) {
        intercepted.emplace_back(name, parameters);
        // The last argument tells the layer to leave out the interceptor this time. Without it the
        // event would come straight back here and go round without end. The changed origin shows
        // in the listener's copy that the event took this way.
        DAVAnalytics::logEventWithOrigin(origin + "+vtm", true, name, parameters, timestamp, false, true);
    });
    DAVAnalytics::logEventWithName("level_up", {{"score", Value(int64_t(3))}});
    drain();
    ASSERT_EQ(intercepted.size(), 1u);
    EXPECT_EQ(intercepted[0].second.count("_sc"), 1u) << "screen parameters merged for the interceptor";
    EXPECT_EQ(heardNames(), std::vector<std::string>{"level_up"}) << "given back, heard once";
    EXPECT_EQ(heard()[0].origin, "app+vtm");
    EXPECT_EQ(parameterText(heard()[0].parameters, "_sc"), "HomeViewController") << "split off and added again";

    struct Case {
        const char* origin;
        const char* name;
        bool heard;
    };
    // Of these four internal events only "_s" reaches listeners. The stored names below show that
    // the other three are kept from the listeners but not from the engine.
    const Case cases[] = {{"auto", "_s", true}, {"am", "_ab", false}, {"auto", "_xa", false}, {"auto", "_xu", false}};
    for (const auto& c : cases) {
        // The listener's list keeps growing through the test, so each case looks only at the
        // difference.
        const size_t before = heard().size();
        DAVAnalytics::logInternalEventWithOrigin(c.origin, c.name, {});
        drain();
        EXPECT_EQ(heard().size() - before, c.heard ? 1u : 0u) << c.origin << " " << c.name;
    }
    EXPECT_EQ(intercepted.size(), 1u) << "internal events skip the interceptor";
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"level_up", "_s", "_ab", "_xa", "_xu"}));

    // With collection off the event passes neither interceptor nor listener. The two events heard
    // so far are "level_up" and "_s", so the count stays at 2, and the engine logs one dropped
    // event.
    DAVAnalytics::setAnalyticsEnabled(false);
    DAVAnalytics::logEventWithName("while_off", {});
    drain();
    EXPECT_EQ(intercepted.size(), 1u) << "disabled: straight to the engine";
    EXPECT_EQ(heard().size(), 2u);
    EXPECT_EQ(logged("I-ZUD023049"), 1u) << "which drops it";
}

// Two items give three events: the main one and a child for each item.
TEST_F(DAVAnalyticsTest, AnArrayParameterGivesAMainEventAndChildrenSharingOneID) {
    startAnalytics();
    listen();
    DAVAnalytics::logEventWithName(
        "purchase", {{"items", Value(foundation::Array{Value(foundation::Dictionary{{"id", Value("a")}}),
                                                       Value(foundation::Dictionary{{"id", Value("b")}})})}});
    drain();
    auto events = heard();
    ASSERT_EQ(events.size(), 3u);
    // Checked to be present and not empty first, since three events without any ID would also
    // agree with one another.
    const auto id = parameterText(events[0].parameters, "_eid");
    EXPECT_FALSE(id.value_or("").empty());
    for (const auto& event : events) EXPECT_EQ(parameterText(event.parameters, "_eid"), id) << event.name;
}

// A name starting with a digit gives error event 2, one with a reserved prefix gives 13. The
// rejected name travels in "_ev", and neither event is stored.
TEST_F(DAVAnalyticsTest, InvalidPublicNamesBecomeErrorEvents) {
    startAnalytics();
    DAVAnalytics::logEventWithName("1bad", {});
    DAVAnalytics::logEventWithName("vazuru_x", {});
    drain();
    EXPECT_EQ(errorEvents_, (std::vector<int64_t>{2, 13}));
    EXPECT_EQ(parameterText(errorEventParameters_[0], "_ev"), "1bad");
    EXPECT_TRUE(storedNames().empty());
}

// Tokens are returned although the layer has not started. Zero is never a valid token: a null
// listener gets it, and removing it has no effect.
TEST_F(DAVAnalyticsTest, ListenerTokensAnswerAtOnceAndARemovedListenerHearsNothing) {
    std::atomic<int> firstHeard{0}, secondHeard{0};
    auto first = DAVAnalytics::addLogEventListener([&firstHeard](const auto&) { ++firstHeard; });
    auto second = DAVAnalytics::addLogEventListener([&secondHeard](const auto&) { ++secondHeard; });
    EXPECT_NE(first, 0u);
    EXPECT_NE(first, second);
    EXPECT_EQ(DAVAnalytics::addLogEventListener(nullptr), 0u);
    // Removed while the gate is still closed, so the listener must be gone before the first event
    // is delivered.
    DAVAnalytics::removeLogEventListener(first);
    DAVAnalytics::removeLogEventListener(first);  // an unknown token by now: reported, nothing else
    DAVAnalytics::removeLogEventListener(0);
    startAnalytics();
    DAVAnalytics::logEventWithName("level_up", {});
    drain();
    EXPECT_EQ(firstHeard, 0);
    EXPECT_EQ(secondHeard, 1);
}

// Keeps the event object itself, not a copy of its fields, so a change the engine made to that
// object later on would be seen. The engine adds "_c" to what it stores, and the listener's object
// must not have it.
TEST_F(DAVAnalyticsTest, ListenersHearTheEventAsLoggedWhateverTheEngineMarksOnItsOwn) {
    dispatch::Mutex keptMutex;
    std::shared_ptr<DAVEvent> kept;
    DAVAnalytics::addLogEventListener([&](const std::shared_ptr<DAVEvent>& event) {
        dispatch::MutexLock lock(keptMutex);
        kept = event;
    });
    startAnalytics();
    DAVAnalytics::logEventWithName("ecommerce_purchase", {{"currency", Value("EUR")}, {"value", Value(2.5)}});
    drain();
    auto stored = storedParameters("ecommerce_purchase");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(parameterText(stored[0], "_c"), "1") << "the engine marks the conversion it stores";
    dispatch::MutexLock lock(keptMutex);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parameters().count("_c"), 0u);
}

// The three texts are a plain number, one with a letter and one beyond the range of int64. The
// second stays a string; the third ends at the largest int64.
TEST_F(DAVAnalyticsTest, TheAdsOriginsEventIDBecomesAnIntegerWhenItReadsAsOne) {
    startAnalytics();
    struct Case {
        const char* given;
        std::optional<int64_t> converted;
    };
    const Case cases[] = {
        {"12345", 12345},
        {"12a", std::nullopt},
        {"99999999999999999999", std::numeric_limits<int64_t>::max()},
    };
    for (const auto& c : cases) {
        DAVAnalytics::sharedInstance()->logInternalEventWithOriginNameParameters("am", "_ab",
                                                                                 {{"_aeid", Value(c.given)}});
    }
    drain();
    auto stored = storedParameters("_ab");
    ASSERT_EQ(stored.size(), 3u);
    // The rows come back in order of insertion, so row i belongs to case i.
    for (size_t i = 0; i < 3; ++i) {
        auto value = DAVValueFromObject(stored[i].at("_aeid"));
        ASSERT_TRUE(value) << cases[i].given;
        // The type is checked as well as the value: a string "12345" would not do for the integer.
        if (cases[i].converted) {
            EXPECT_TRUE(value->isInt64()) << cases[i].given;
            EXPECT_EQ(value->int64Value(), *cases[i].converted);
        } else {
            EXPECT_EQ(value->stringValue(), cases[i].given);
        }
    }
}

// One user ID and one property are accepted. The overlong and the reserved one give error events 7
// and 15, while the number passed as text is only logged, under 025003.
TEST_F(DAVAnalyticsTest, UserPropertiesAreCheckedOnTheCallersThreadAndStoredThroughTheGate) {
    DAVAnalytics::setUserID(Value(std::string(200, 'u')));  // before start-up: held, then applied
    startAnalytics();
    // These four calls each take a different way through the public setter: stored, too long,
    // wrong type and reserved name.
    DAVAnalytics::setUserPropertyString(Value("pizza"), "favorite_food");
    DAVAnalytics::setUserPropertyString(Value(std::string(37, 'x')), "too_long");
    DAVAnalytics::setUserPropertyString(Value(int64_t(3)), "not_text");
    DAVAnalytics::setUserPropertyString(Value("v"), "vazuru_reserved");
    drain();
    auto stored = storedProperties();
    EXPECT_EQ(stored["_id"].stringOr(), std::string(200, 'u'));
    EXPECT_EQ(stored["favorite_food"].stringOr(), "pizza");
    // Taken out first, because it comes from the fixture's start-up and not from this test. What
    // is left must be exactly the ID and the favourite food.
    EXPECT_EQ(stored.erase("_fot"), 1u) << "the installation opened before";
    EXPECT_EQ(stored.size(), 2u) << Value(stored).description();
    EXPECT_EQ(errorEvents_, (std::vector<int64_t>{7, 15}));
    EXPECT_EQ(parameterText(errorEventParameters_[0], "_el"), "37");
    EXPECT_EQ(logged("I-ZUD025003"), 1u);

    // Null through the public setter removes the stored property.
    DAVAnalytics::setUserPropertyString(Value(), "favorite_food");
    drain();
    EXPECT_EQ(storedProperties().count("favorite_food"), 0u);

    // The user ID is still set at this point, so the empty answer comes from the disabled state
    // and not from an empty store.
    DAVAnalytics::setAnalyticsEnabled(false);
    drain();
    EXPECT_EQ(storedProperties(), foundation::Dictionary()) << "a query while disabled answers nothing";
    EXPECT_EQ(logged("I-ZUD025008"), 1u);
}

// Five operations more than the gate can hold. The surplus gives one warning in all, not one each,
// and start-up then runs exactly the number that was held.
TEST_F(DAVAnalyticsTest, AClosedGateHoldsTenThousandOperationsAndDropsTheRestWithOneWarning) {
    std::atomic<int> ran{0};
    for (size_t i = 0; i < kDAVAnalyticsMaxHeldOperations + 5; ++i)
        DAVAnalytics::queueOperationWithBlock([&ran] { ++ran; });
    // Leaves time for the warning to be written and for any operation that wrongly slipped through
    // the gate to run.
    settle();
    EXPECT_EQ(logged("I-ZUD025001"), 1u);
    EXPECT_EQ(ran, 0);
    startAnalytics();
    EXPECT_EQ(ran, int(kDAVAnalyticsMaxHeldOperations));
}

// Records the purchases handed on to it, in order.
class RecordingPurchaseReporter : public DAVInAppPurchaseTransactionReporter {
public:
    void paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                      const storekit::SKPaymentTransactions& transactions) override {
        EXPECT_EQ(queue, storekit::SKPaymentQueue::defaultQueue());
        dispatch::MutexLock lock(mutex_);
        for (const auto& transaction : transactions) products_.push_back(transaction->payment.productIdentifier);
    }
    // Returns a copy under the lock, since the test polls it while transactions may still be
    // coming in.
    std::vector<std::string> products() {
        dispatch::MutexLock lock(mutex_);
        return products_;
    }

private:
    dispatch::Mutex mutex_;
    std::vector<std::string> products_;
};

// Builds transactions in the purchased state, one for each product and in the order given.
storekit::SKPaymentTransactions purchasesOf(std::initializer_list<const char*> products) {
    storekit::SKPaymentTransactions transactions;
    for (const char* product : products) {
        auto transaction = std::make_shared<storekit::SKPaymentTransaction>();
        transaction->transactionState = storekit::SKPaymentTransactionState::Purchased;
        transaction->payment.productIdentifier = product;
        transactions.push_back(transaction);
    }
    return transactions;
}

// The payment queue is observed from start-up on, by the shared analytics object alone. Three
// updates' worth of products are sent, one of them while collection is off, and only the later two
// may reach the reporter.
TEST_F(DAVAnalyticsTest, PurchasesReachTheReporterOnlyWhileEnabled) {
    auto reporter = std::make_shared<RecordingPurchaseReporter>();
    DAVRegisterInAppPurchaseTransactionReporter(reporter);
    auto queue = storekit::SKPaymentQueue::defaultQueue();
    EXPECT_TRUE(queue->transactionObservers().empty()) << "observed from start-up on";
    startAnalytics();
    EXPECT_EQ(queue->transactionObservers(),
              std::vector<std::shared_ptr<storekit::SKPaymentTransactionObserver>>{DAVAnalytics::sharedInstance()});

    // The switch does not wait for the gate: each step is let through before the next.
    DAVAnalytics::setAnalyticsEnabled(false);
    drain();
    queue->updateTransactions(purchasesOf({"while_off"}));
    drain();
    DAVAnalytics::setAnalyticsEnabled(true);
    drain();
    queue->updateTransactions(purchasesOf({"gems", "coins"}));
    drain();
    // Waits on the main loop until two products have come. If "while_off" had been let through it
    // would stand first in the list and fail the comparison below.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&reporter] { return reporter->products().size() >= 2; },
                                                     vedtest::kHangSeconds));
    EXPECT_EQ(reporter->products(), (std::vector<std::string>{"gems", "coins"}));
}

// Hears the remote notifications the app's delegate proxy hands it.
class RecordingAppDelegate : public uikit::UIApplicationDelegate {
public:
    void applicationDidReceiveRemoteNotificationFetchCompletionHandler(uikit::UIApplication&,
                                                                       const foundation::Dictionary&,
                                                                       uikit::UIBackgroundFetchCompletion) override {
        ++heard;
    }
    int heard = 0;  // main thread
};

// The proxy is installed by way of the main loop, so the test runs the loop until it is there. The
// explicit second call then must not register the interceptor again: a second registration would
// make it hear the notification twice.
TEST_F(DAVAnalyticsTest, StartUpProxiesTheAppsDelegateOnceForTheInterceptor) {
    auto interceptor = std::make_shared<RecordingAppDelegate>();
    DAVRegisterAppDelegateInterceptor(interceptor);
    auto application = uikit::UIApplication::sharedApplication();
    startAnalytics();
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&application] { return application->delegateProxy() != nullptr; },
                                                     vedtest::kHangSeconds));
    DAVAnalytics::createAppDelegateProxy();  // once per process: no second registration
    application->didReceiveRemoteNotification({{"aps", Value(foundation::Dictionary())}});
    EXPECT_EQ(interceptor->heard, 1);
}

// Links skip the gate, so they arrive although the layer was never started. The listener itself
// checks that it runs on the serial queue.
TEST_F(DAVAnalyticsTest, OpenedLinksReachTheListenerOnTheSerialQueueWithoutTheGate) {
    dispatch::Mutex mutex;
    std::vector<std::string> opened;
    DAVAnalytics::setOpenURLListener([&](const foundation::URL& url) {
        EXPECT_TRUE(DAVAnalytics::isCurrentQueueSerialQueue());
        dispatch::MutexLock lock(mutex);
        opened.push_back(url.absoluteString());
    });
    auto activity = std::make_shared<NSUserActivity>(NSUserActivityTypeBrowsingWeb);
    activity->setWebpageURL(foundation::URL::fromString("https://example.com/from-activity"));
    // The gate is closed: no start-up yet.
    DAVAnalytics::handleOpenURL(*foundation::URL::fromString("myapp://open?campaign=spring"));
    DAVAnalytics::handleUserActivity(activity);
    // Clearing the listener takes its place in line behind the first link, which is still heard;
    // the link opened afterwards is not.
    DAVAnalytics::setOpenURLListener(nullptr);
    DAVAnalytics::handleOpenURL(*foundation::URL::fromString("myapp://after"));
    // An empty synchronous block returns only when everything queued before it has run. drain()
    // cannot be used here, because the gate is closed.
    DAVAnalyticsSerialQueue()->sync([] {});
    dispatch::MutexLock lock(mutex);
    EXPECT_EQ(opened, std::vector<std::string>{"myapp://open?campaign=spring"}) << "activities are not heard";
}

// Three separate checks of calls that are handed on: screen names to the reporter, the instance ID
// from the identity, and the background session's completion handler.
TEST_F(DAVAnalyticsTest, CallsPassedOnReachTheScreenReporterTheIdentityAndTheNetworkLayer) {
    installScreenReporter();
    DAVAnalytics::setScreenName("Checkout", "CheckoutViewController");
    DAVAnalytics::setScreenName(std::nullopt, "CartViewController");
    // A screen named off the main thread is refused with a log line and does not reach the
    // reporter, so the list keeps its two entries. The join makes sure the call is over before the
    // check.
    std::thread([] { DAVAnalytics::setScreenName("Elsewhere", std::nullopt); }).join();
    settle();
    EXPECT_EQ(namedScreens_, (std::vector<std::string>{"Checkout/CheckoutViewController", "nil/CartViewController"}));
    EXPECT_EQ(logged("I-ZUD025025"), 1u);

    startAnalytics();
    auto identity = DAVIdentity::sharedInstance();
    ASSERT_TRUE(identity);
    EXPECT_TRUE(DAVAnalytics::appInstanceID());
    EXPECT_EQ(DAVAnalytics::appInstanceID(), identity->appInstanceID());

    // Moves the clock away from the start-up time, so the load timestamp can equal the present
    // only if the reset renewed it.
    clock().advance(60);
    DAVAnalytics::resetAnalyticsData();
    EXPECT_EQ(DAVAnalytics::loadTimestamp(), foundation::Clock::current()->now());

    bool completed = false;
    DAVAnalytics::handleEventsForBackgroundURLSession("session", [&completed] { completed = true; });
    // The completion comes through the main loop and writes to a local variable, so the loop is
    // run until it has arrived.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&completed] { return completed; }, vedtest::kHangSeconds));
}

}  // namespace
}  // namespace vedtest::measurement
