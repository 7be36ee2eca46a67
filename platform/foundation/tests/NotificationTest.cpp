/*
 * Checks how notifications reach observers, either posted straight through a NotificationCenter or
 * held by a NotificationQueue until a run loop pass or a dispatch block ends. The center tests
 * each make their own center and so see only their own observers. The queue tests go through the
 * shared default center, where the fixture's catch-all observer notes each post in `posted`;
 * blocks add their own marks there, so one list shows the order of both. Work on the main thread
 * waits until a test runs RunLoop::main().
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/RunLoop.h"
#include "testing/AppFixture.h"

using namespace foundation;

namespace {

// Has no members because only the identity of the pointer matters when a sender is matched.
struct Sender {};

TEST(NotificationCenterTest, DeliversByNameAndSender) {
    NotificationCenter center;
    auto app = std::make_shared<Sender>();
    auto otherApp = std::make_shared<Sender>();
    std::vector<std::string> calls;
    auto record = [&](std::string who) {
        return [&calls, who](const Notification& notification) { calls.push_back(who + ":" + notification.name); };
    };
    // An empty name matches any name and an empty Value any sender; where both are given, both
    // must match. Objects match by identity, but plain values by content, so the separately built
    // Data{1, 2} in the later post still finds its observer.
    center.addObserver("ready", {}, record("any sender"));
    center.addObserver("", Value::object(app), record("app"));
    center.addObserver("ready", Value(Data{1, 2}), record("token"));
    center.post("ready", Value::object(app));
    center.post("gone", Value::object(otherApp));
    center.post("ready", Value(Data{1, 2}), {{"key", Value(1)}});
    center.post("gone", Value::object(app));
    EXPECT_EQ(calls, (std::vector<std::string>{"any sender:ready", "app:ready", "any sender:ready", "token:ready",
                                               "app:gone"}));
}

TEST(NotificationCenterTest, ObserversRemovedOrAddedDuringAPostAreHandledSafely) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // The callbacks capture these by reference and read them only when a post happens, after both
    // have been assigned.
    NotificationCenter::ObserverToken second = 0, self = 0;
    self = center.addObserver("n", {}, [&](const Notification&) {
        calls.push_back("first");
        // Removes the callback that is running right now. Its captures are used again on the next
        // lines, so the center must keep the callable alive until it returns.
        center.removeObserver(self);
        center.removeObserver(second);
        center.addObserver("n", {}, [&](const Notification&) { calls.push_back("added"); });
    });
    second = center.addObserver("n", {}, [&](const Notification&) { calls.push_back("second"); });
    center.post("n");
    // "second" was removed before its turn and is skipped in the same post, while the observer
    // added during the post waits for the next one.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "added"}));
}

class NotificationQueueTest : public vedtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        token_ = NotificationCenter::defaultCenter().addObserver("", {}, [this](const Notification& notification) {
            // A sender that is text is appended to the name, so "token" from "a" is noted as
            // "token/a"; other senders leave the name alone.
            std::string object = notification.object.isString() ? *notification.object.string() : "";
            posted.push_back(notification.name + (object.empty() ? "" : "/" + object));
        });
    }
    void TearDown() override {
        // The observer captures `this` and the default center outlives the fixture, so it must be
        // removed before the fixture goes away.
        NotificationCenter::defaultCenter().removeObserver(token_);
        AppFixture::TearDown();
    }
    std::vector<std::string> posted;  // posts on any thread: read after the work ended
    NotificationCenter::ObserverToken token_ = 0;
};

TEST_F(NotificationQueueTest, OnTheMainThreadASAPPostsAtTheEndOfThePassAndCoalescesOnlyWhenAsked) {
    auto& queue = NotificationQueue::defaultQueue();
    queue.enqueue({"idle"}, PostingStyle::WhenIdle);
    queue.enqueue({"token", Value("a")}, PostingStyle::ASAP);
    queue.enqueue({"token", Value("b")}, PostingStyle::ASAP);
    queue.enqueue({"other", Value("a")}, PostingStyle::ASAP);
    // Drops the waiting entries of the same name, token/a and token/b, and adds this one at the
    // end, behind other/a. The next call does the same by sender: the waiting other/a goes and the
    // new one lands behind token/c.
    queue.enqueue({"token", Value("c")}, PostingStyle::ASAP, NotificationCoalescing::OnName);
    queue.enqueue({"other", Value("a")}, PostingStyle::ASAP, NotificationCoalescing::OnSender);
    // Posted before enqueue returns, ahead of everything that is waiting.
    queue.enqueue({"now"}, PostingStyle::Now);
    EXPECT_EQ(posted, std::vector<std::string>{"now"});
    RunLoop::main().runFor(0);
    EXPECT_EQ(posted, (std::vector<std::string>{"now", "token/c", "other/a", "idle"}));

    // Queued during a main-queue block: posted at the end of that pass, before the blocks
    // that block queued.
    posted.clear();
    dispatch::Queue::main()->async([&] {
        dispatch::Queue::main()->async([&] { posted.push_back("next block"); });
        NotificationQueue::defaultQueue().enqueue({"asap"}, PostingStyle::ASAP);
        posted.push_back("block");
    });
    RunLoop::main().runFor(0);
    EXPECT_EQ(posted, (std::vector<std::string>{"block", "asap", "next block"}));
}

TEST_F(NotificationQueueTest, OnAQueueThreadASAPPostsWhenTheBlockEnds) {
    auto queue = dispatch::Queue::create("test.notifications");
    queue->async([&] {
        NotificationQueue::defaultQueue().enqueue({"first"}, PostingStyle::ASAP);
        NotificationQueue::defaultQueue().enqueue({"idle"}, PostingStyle::WhenIdle);
        posted.push_back("block end");
    });
    queue->async([&] { posted.push_back("next block"); });
    // This empty block waits behind the two queued before it, so `posted` can then be read from
    // this thread.
    queue->sync([] {});
    EXPECT_EQ(posted, (std::vector<std::string>{"block end", "first", "idle", "next block"}));
}

}  // namespace
