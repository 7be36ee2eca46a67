/*
 * Checks how runtime::KeyValueObservers reports changes. A Holder swaps its delegate and announces
 * old and new value, and a Recorder stores each notification together with the calling thread, so
 * a test can register, change the delegate and then assert on the stored records in order. The
 * tests tell registrations of one Recorder apart by context pointer, and also cover removal, a
 * destroyed observer and refused registrations.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/runtime/KeyValueObserving.h"

namespace vedtest::runtime_kvo {
namespace {

// An object with one observable property, "delegate".
class Holder : public runtime::Object {
public:
    runtime::KeyValueObservers observers;
    void setDelegate(runtime::Id delegate) {
        // The new value is in place before observers are told, and the value it displaced is kept
        // for the old entry of the change.
        auto old = std::exchange(delegate_, delegate);
        // shared_from_this() needs an owning shared_ptr, so a Holder has to be created with
        // make_shared; one on the stack could not announce a change.
        observers.didChangeValue(shared_from_this(), "delegate", old, delegate);
    }

private:
    runtime::Id delegate_;
};

struct Seen {
    std::string keyPath;
    runtime::Id object;
    foundation::Dictionary change;
    const void* context;
    std::thread::id thread;
};

class Recorder : public runtime::KeyValueObserver {
public:
    std::vector<Seen> seen;
    void observeValueForKeyPath(const std::string& keyPath, const runtime::Id& object,
                                const foundation::Dictionary& change, const void* context) override {
        seen.push_back({keyPath, object, change, context, std::this_thread::get_id()});
    }
};

// Both constants hold 0 because only their addresses matter: two distinct objects have distinct
// addresses, which makes them usable as contexts.
const int kFirstContext = 0;
const int kSecondContext = 0;
const unsigned kBoth = runtime::NSKeyValueObservingOptionNew | runtime::NSKeyValueObservingOptionOld;

runtime::Id changed(const foundation::Dictionary& change, const char* key) {
    return change.at(key).objectAs<runtime::Object>();
}

// Answers "nothing" when the action completes, so an expected exception that never came shows up
// as a readable mismatch. Exceptions of other types pass through to the test framework.
std::string raisedName(const std::function<void()>& action) {
    try {
        action();
    } catch (const foundation::Exception& exception) {
        return exception.name();
    }
    return "nothing";
}

TEST(KeyValueObserving, ChangesCarryOldAndNewWithNullMarkersOnTheChangingThread) {
    auto holder = std::make_shared<Holder>();
    auto recorder = std::make_shared<Recorder>();
    holder->observers.addObserver(recorder, "delegate", kBoth, &kFirstContext);
    auto first = std::make_shared<runtime::Object>();
    auto second = std::make_shared<runtime::Object>();

    holder->setDelegate(first);
    // Joining before the next change keeps the order of the records fixed and stops two threads
    // from appending to the recorder's vector at once.
    std::thread([&] { holder->setDelegate(second); }).join();
    holder->setDelegate(nullptr);

    // An assertion that ends the test, since the checks below index three records.
    ASSERT_EQ(recorder->seen.size(), 3u);
    for (const auto& seen : recorder->seen) {
        EXPECT_EQ(seen.keyPath, "delegate");
        EXPECT_EQ(seen.object, holder);
        EXPECT_EQ(seen.context, &kFirstContext);
    }
    // The delegate started out null, and that is reported as a null marker under the old key, not
    // as a missing key.
    EXPECT_TRUE(recorder->seen[0].change.at(runtime::NSKeyValueChangeOldKey).isNull());
    EXPECT_EQ(changed(recorder->seen[0].change, runtime::NSKeyValueChangeNewKey), first);
    EXPECT_EQ(changed(recorder->seen[1].change, runtime::NSKeyValueChangeOldKey), first);
    EXPECT_EQ(changed(recorder->seen[1].change, runtime::NSKeyValueChangeNewKey), second);
    // The record carries the id of the spawned thread, which shows that the notification ran there
    // and was not handed back to the test's thread.
    EXPECT_NE(recorder->seen[1].thread, std::this_thread::get_id());
    EXPECT_EQ(changed(recorder->seen[2].change, runtime::NSKeyValueChangeOldKey), second);
    EXPECT_TRUE(recorder->seen[2].change.at(runtime::NSKeyValueChangeNewKey).isNull());
}

TEST(KeyValueObserving, RegistrationsAreKeptApartByContextKeyPathAndOptions) {
    auto holder = std::make_shared<Holder>();
    auto recorder = std::make_shared<Recorder>();
    holder->observers.addObserver(recorder, "delegate", kBoth, &kFirstContext);
    holder->observers.addObserver(recorder, "delegate", runtime::NSKeyValueObservingOptionNew, &kSecondContext);
    // Nothing ever changes "other", so of the three registrations only two produce a record below.
    holder->observers.addObserver(recorder, "other", kBoth, &kFirstContext);

    holder->setDelegate(std::make_shared<runtime::Object>());
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[1].context, &kSecondContext);
    EXPECT_EQ(recorder->seen[1].change.count(runtime::NSKeyValueChangeOldKey), 0u) << "only new was asked for";

    // Only the registration with this context goes. Repeating the removal finds nothing to remove
    // and raises, while the one with kSecondContext still reports the next change.
    holder->observers.removeObserver(*recorder, "delegate", &kFirstContext);
    EXPECT_EQ(raisedName([&] { holder->observers.removeObserver(*recorder, "delegate", &kFirstContext); }),
              runtime::NSRangeException);
    recorder->seen.clear();
    holder->setDelegate(nullptr);
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].context, &kSecondContext);

    recorder.reset();  // a dead observer is forgotten, not called
    holder->setDelegate(std::make_shared<runtime::Object>());
}

TEST(KeyValueObserving, RefusedAddAndRemoveRaiseAndChangeNothing) {
    auto holder = std::make_shared<Holder>();
    auto recorder = std::make_shared<Recorder>();
    holder->observers.addObserver(recorder, "delegate", kBoth, &kFirstContext);
    {
        // The refusal lasts until the end of this block, so the change made after it is observed
        // normally.
        runtime::ScopedKeyValueObservingFailure refuse;
        EXPECT_EQ(raisedName([&] { holder->observers.addObserver(recorder, "delegate", kBoth, &kSecondContext); }),
                  foundation::NSInternalInconsistencyException);
        EXPECT_EQ(raisedName([&] { holder->observers.removeObserver(*recorder, "delegate", &kFirstContext); }),
                  foundation::NSInternalInconsistencyException);
    }
    holder->setDelegate(std::make_shared<runtime::Object>());
    // One record proves both refusals: a second registration that had slipped in would make it
    // two, and a removal that had gone through would make it zero.
    ASSERT_EQ(recorder->seen.size(), 1u);
    EXPECT_EQ(recorder->seen[0].context, &kFirstContext);
}

}  // namespace
}  // namespace vedtest::runtime_kvo
