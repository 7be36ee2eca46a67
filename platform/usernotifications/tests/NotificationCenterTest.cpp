/*
 * Exercises the centre through permission requests, remote deliveries, access by runtime name and
 * observation of the delegate. Prompts and deliveries are queued on the main queue and answers on
 * a background one, so the tests act first, then turn the main run loop, then check what was
 * recorded. Small recorders collect the results: Answer for completion handlers, Recorder and
 * NamedDelegate for callbacks, DelegateChanges for observed values. Most tests start from
 * currentNotificationCenter(), so they rely on its shared state being cleared between them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodReplacement.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

namespace vedtest {
namespace {

using namespace ::usernotifications;

class CenterTest : public vedtest::AppFixture {
protected:
    // Filled by handlers on background threads while the main thread polls the count, hence the
    // mutex.
    struct Answer {
        dispatch::Mutex mutex;
        std::vector<std::pair<bool, bool>> answers;  // granted, on the main thread
        size_t count() {
            dispatch::MutexLock lock(mutex);
            return answers.size();
        }
    };
    UNUserNotificationCenter::AuthorizationHandler recordInto(Answer& answer) {
        // Captures the Answer by reference, so a test must keep it alive until every handler it
        // handed out has run.
        return [&answer](bool granted, foundation::ErrorPtr error) {
            EXPECT_EQ(error, nullptr);
            dispatch::MutexLock lock(answer.mutex);
            // The thread is sampled inside the handler, since that is the only place where it
            // shows where the answer arrived.
            answer.answers.emplace_back(granted, dispatch::isMainThread());
        };
    }
    bool waitFor(Answer& answer, size_t count) {
        // Turns the main run loop while it waits instead of blocking it, and gives false if the
        // count is not reached in time. It waits for at least count answers, counted from the
        // start of the test and not from this call.
        return foundation::RunLoop::main().runUntil([&] { return answer.count() >= count; }, vedtest::kHangSeconds);
    }
};

TEST_F(CenterTest, TheFirstRequestPromptsAndTheKeptDecisionAnswersLaterOnesOffTheMainThread) {
    std::vector<uint32_t> prompts;
    UNUserNotificationCenter::setPromptPresenter([&](uint32_t options) { prompts.push_back(options); });
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    Answer answer;
    uint32_t options = UNAuthorizationOptionAlert | UNAuthorizationOptionSound | UNAuthorizationOptionBadge;
    // Badge 1, sound 2 and alert 4 together make 7, the value the presenter is expected to
    // receive.
    EXPECT_EQ(options, 7u);
    center->requestAuthorizationWithOptions(options, recordInto(answer));
    // The second request arrives with the prompt already open, so it must wait with the first and
    // not open another.
    center->requestAuthorizationWithOptions(options, recordInto(answer));
    // Gives a wrong second prompt or an early answer time to show up; the checks below are about
    // things that must not happen.
    foundation::RunLoop::main().runFor(1);
    EXPECT_EQ(prompts, (std::vector<uint32_t>{7}));
    EXPECT_EQ(answer.count(), 0u) << "nothing answers before the user decides";
    EXPECT_TRUE(center->isPromptOpen());

    EXPECT_TRUE(center->answerPrompt(true));
    // The opposite answer is given on purpose: were it accepted, a false would appear among the
    // answers below.
    EXPECT_FALSE(center->answerPrompt(false)) << "the prompt is closed";
    ASSERT_TRUE(waitFor(answer, 2));
    // Both waiting requests were granted, and neither handler ran on the main thread.
    EXPECT_EQ(answer.answers, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false}}));

    relaunch();
    // Drops the centre so that the next one starts with no state in memory. The grant can then
    // come only from the decision file.
    UNUserNotificationCenter::resetForTesting();
    UNUserNotificationCenter::currentNotificationCenter()->requestAuthorizationWithOptions(options, recordInto(answer));
    // Two answers are already recorded, so the third is the one from the new centre.
    ASSERT_TRUE(waitFor(answer, 3));
    EXPECT_EQ(answer.answers.back(), (std::pair<bool, bool>{true, false}));
    EXPECT_EQ(UNUserNotificationCenter::currentNotificationCenter()->authorizationStatus(),
              UNAuthorizationStatus::Authorized);
}

TEST_F(CenterTest, ADecisionMadeBeforehandAnswersWithoutAPrompt) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    // Stored before any request, so the request below finds a decision and never reaches the
    // prompt.
    center->setAuthorizationDecision(false);
    Answer answer;
    center->requestAuthorizationWithOptions(UNAuthorizationOptionAlert, recordInto(answer));
    ASSERT_TRUE(waitFor(answer, 1));
    EXPECT_FALSE(answer.answers[0].first);
    // A denial counts as a decision too: it is answered with false and does not ask again.
    EXPECT_FALSE(center->isPromptOpen());
}

// Although it is a runtime object, no class answers the callback selectors for it, so deliveries
// reach it through the C++ overrides.
struct Recorder : runtime::Object, UNUserNotificationCenterDelegate {
    std::vector<std::string> log;
    void userNotificationCenter(UNUserNotificationCenter&, const std::shared_ptr<UNNotification>& notification,
                                std::function<void(uint32_t)>) override {
        const auto& content = notification->request().content();
        // Each entry joins the thread, the alert texts and the payload's id in one string, so a
        // single comparison covers them all.
        log.push_back(std::string("front ") + (dispatch::isMainThread() ? "main " : "other ") + content.title + "/" +
                      content.body + " " + content.userInfo.at("id").description());
    }
    void userNotificationCenter(UNUserNotificationCenter&, const std::shared_ptr<UNNotificationResponse>& response,
                                std::function<void()>) override {
        log.push_back("tapped " + response->actionIdentifier() + " " +
                      response->notification().request().content().body);
    }
};

TEST_F(CenterTest, RemotePayloadsReachTheDelegateOnTheMainQueue) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    auto delegate = std::make_shared<Recorder>();
    center->setDelegate(delegate);
    foundation::Dictionary alert{{"title", "T"}, {"body", "B"}};
    // The two payloads cover both forms of alert: a dictionary that gives a title and a body, and
    // below it plain text that becomes the body.
    center->deliverRemoteNotification({{"aps", foundation::Dictionary{{"alert", alert}}}, {"id", "42"}},
                                      RemoteDelivery::ArrivedInFront);
    center->deliverRemoteNotification({{"aps", foundation::Dictionary{{"alert", "plain"}}}, {"id", 7}},
                                      RemoteDelivery::Tapped);
    // Delivery only queues work on the main queue, which has not been turned yet, so nothing may
    // have arrived even though the test itself is on the main thread.
    EXPECT_TRUE(delegate->log.empty());
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"front main T/B 42", "tapped UNNotificationDefaultActionIdentifier plain"}));

    // This was the last strong reference. The delivery that follows also has an empty payload, so
    // it checks that neither a gone delegate nor missing keys cause trouble.
    delegate.reset();  // held weakly: a gone delegate receives nothing
    center->deliverRemoteNotification({}, RemoteDelivery::Tapped);
    foundation::RunLoop::main().runFor(0.1);
}

// A delegate known to the runtime by class, answering will-present only.
struct NamedDelegate : runtime::Object, UNUserNotificationCenterDelegate {
    std::vector<std::string> log;
    void userNotificationCenter(UNUserNotificationCenter&, const std::shared_ptr<UNNotificationResponse>&,
                                std::function<void()>) override {
        // Reached only while the class does not answer the did-receive selector.
        log.push_back("tapped through the interface");
    }
};

// Reads a property by name, as code that does not link this layer does.
runtime::Id named(const runtime::Id& object, const char* name) { return runtime::invoke<runtime::Id()>(*object, name); }

TEST_F(CenterTest, ARuntimeClassDelegateIsCalledThroughItsClassAndRecordsAreReadByName) {
    runtime::ScopedClass cls(runtime::Class::make<NamedDelegate>("NamedDelegate"));
    // Gives the class an answer for will-present alone. The same delegate is thus called through
    // its class for one callback and through the interface for the other.
    cls->addInstanceMethod<NamedDelegate, WillPresentOperation>(
        kWillPresentNotificationSelector,
        [](NamedDelegate& self, runtime::Id center, runtime::Id notification, std::function<void(uint32_t)>) {
            auto content = named(named(notification, "request"), "content");
            auto userInfo = runtime::invoke<foundation::Value()>(*content, "userInfo");
            // Reads the delegate back by name from the centre it was handed, and compares
            // addresses to show that it is this very object.
            self.log.push_back("own " + userInfo.find("id")->description() +
                               (named(center, "delegate").get() == &self ? " (the centre's delegate)" : ""));
        });
    auto delegate = std::make_shared<NamedDelegate>();
    // Obtained by class and operation name only; the next line checks that it is the same centre
    // C++ callers get.
    auto center = runtime::classNamed("UNUserNotificationCenter")->invoke<runtime::Id()>("currentNotificationCenter");
    ASSERT_EQ(center, UNUserNotificationCenter::currentNotificationCenter());
    UNUserNotificationCenter::currentNotificationCenter()->setDelegate(delegate);
    EXPECT_TRUE(delegate->conformsTo(*runtime::protocolNamed("UNUserNotificationCenterDelegate")));

    auto method = runtime::class_getInstanceMethod(cls.get(), kWillPresentNotificationSelector);
    // Declared before the replacement is built, because the lambda refers to it. It is filled by
    // the assignment below, well before the first delivery calls the lambda.
    runtime::Implementation own;
    own = runtime::method_setImplementation(
        *method, runtime::makeImplementation<WillPresentOperation>([&](runtime::Object& self, runtime::Id c,
                                                                       runtime::Id n, std::function<void(uint32_t)> h) {
            dynamic_cast<NamedDelegate&>(self).log.push_back("replaced");
            // Passes the call on to the implementation that was replaced, so one delivery leaves
            // two entries: "replaced" first, then "own 7 (the centre's delegate)".
            runtime::callImplementation<WillPresentOperation>(own, self, kWillPresentNotificationSelector, c, n, h);
        }));
    auto deliver = [](RemoteDelivery delivery) {
        UNUserNotificationCenter::currentNotificationCenter()->deliverRemoteNotification({{"id", "7"}}, delivery);
    };
    deliver(RemoteDelivery::ArrivedInFront);
    deliver(RemoteDelivery::Tapped);
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"replaced", "own 7 (the centre's delegate)", "tapped through the interface"}));

    // The response's notification is reachable by name too, once the class answers the selector.
    std::vector<std::string> responses;
    // Adding the method changes the route for taps: respondsTo now holds, so the next one goes to
    // this implementation and no longer to the C++ override.
    ASSERT_TRUE(runtime::class_addMethod(
        *cls, kDidReceiveNotificationResponseSelector,
        runtime::makeImplementation<DidReceiveResponseOperation>([&](runtime::Object&, runtime::Id,
                                                                     runtime::Id response, std::function<void()>) {
            // Walks the chain by name from the response down to the content, using only the
            // operations registered for the record classes.
            auto content = named(named(named(response, "notification"), "request"), "content");
            responses.push_back(runtime::invoke<foundation::Value()>(*content, "userInfo").find("id")->description());
        }),
        "v@:@@@?"));
    deliver(RemoteDelivery::Tapped);
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(responses, std::vector<std::string>{"7"});
    // Still the three entries from before, which proves that the last tap did not also go through
    // the interface.
    EXPECT_EQ(delegate->log.size(), 3u);
}

struct DelegateChanges : runtime::KeyValueObserver {
    std::vector<std::pair<runtime::Id, runtime::Id>> seen;  // old, new
    void observeValueForKeyPath(const std::string&, const runtime::Id&, const foundation::Dictionary& change,
                                const void*) override {
        // The values are strong references, so a recorded delegate stays alive and its address
        // remains valid for the comparison at the end.
        seen.emplace_back(change.at(runtime::NSKeyValueChangeOldKey).objectAs<runtime::Object>(),
                          change.at(runtime::NSKeyValueChangeNewKey).objectAs<runtime::Object>());
    }
};

TEST_F(CenterTest, DelegateChangesAreObservable) {
    auto center = UNUserNotificationCenter::currentNotificationCenter();
    auto observer = std::make_shared<DelegateChanges>();
    // Only its address matters: it identifies this registration, and the same address is passed
    // again to remove it.
    const int context = 0;
    center->addObserver(observer, "delegate",
                        runtime::NSKeyValueObservingOptionNew | runtime::NSKeyValueObservingOptionOld, &context);
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    center->setDelegate(first);
    center->setDelegate(second);
    // An empty weak reference clears the delegate, which observers see as a change to null.
    center->setDelegate({});
    center->removeObserver(*observer, "delegate", &context);
    // Made after the observer was removed, so it must leave no trace; a fourth change in the list
    // would mean that removal failed.
    center->setDelegate(first);
    using Change = std::pair<runtime::Id, runtime::Id>;
    // Each change's old value is the previous one's new value: null to first, first to second,
    // second to null.
    EXPECT_EQ(observer->seen, (std::vector<Change>{{nullptr, first}, {first, second}, {second, nullptr}}));
}

}  // namespace
}  // namespace vedtest
