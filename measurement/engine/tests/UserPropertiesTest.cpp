/*
 * Checks how the engine stores, limits, reads and removes user properties, going through the
 * engine's own calls. Setting and removing take effect on the engine's work queue, so the tests
 * call finishWork() before they look at the result. Reads answer through callbacks, which the
 * fixture's helpers turn into plain return values by waiting on a promise. Refusals are recognised
 * by their log codes and, for the limits, by the error events the fixture collects.
 */
#include <gtest/gtest.h>

#include <future>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "testing/Patience.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVUserPropertiesTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        DAVMeasurement::monitor()->setDebugModeEnabled(true);  // the successes are reported at the debug level
    }

    static std::shared_ptr<DAVUserAttribute> property(const std::string& origin, const std::string& name,
                                                      DAVValueRef value) {
        auto made = DAVUserAttribute::initWithOrigin(origin, name, std::move(value), 1700000000);
        // A null result means the name or value was rejected, and the test would then exercise
        // nothing, so the name is reported here.
        EXPECT_TRUE(made) << name;
        return made;
    }
    static std::shared_ptr<DAVUserAttribute> text(const std::string& origin, const std::string& name) {
        return property(origin, name, DAVValue::initWithString("v"));
    }
    // An empty optional means that no answer came within the hang limit, which keeps it apart from
    // an empty dictionary.
    std::optional<foundation::Dictionary> stored(bool includingInternal) {
        std::promise<foundation::Dictionary> answer;
        engine_->userPropertiesIncludingInternal(includingInternal,
                                                 [&answer](foundation::Dictionary found) { answer.set_value(found); });
        auto future = answer.get_future();
        if (future.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds)) != std::future_status::ready)
            return std::nullopt;
        return future.get();
    }
    // The lookup goes by name alone, so the caller has to compare the origin itself; null means no
    // property has that name.
    std::shared_ptr<DAVUserAttribute> storedNamed(const std::string& name) {
        std::promise<std::shared_ptr<DAVUserAttribute>> answer;
        engine_->userAttributeWithName(
            name, [&answer](std::shared_ptr<DAVUserAttribute> found) { answer.set_value(std::move(found)); });
        auto future = answer.get_future();
        EXPECT_EQ(future.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds)), std::future_status::ready);
        return future.get();
    }
};

TEST_F(DAVUserPropertiesTest, NewNamesFitUnderThePublicAndPerOriginLimitsAndStoredOnesAlwaysDo) {
    start();
    for (int i = 0; i < 25; ++i) {
        engine_->setUserAttribute(text("app", "public_" + std::to_string(i)));
        engine_->setUserAttribute(text("auto", "_internal_" + std::to_string(i)));
    }
    finishWork();
    ASSERT_EQ(stored(true)->size(), 50u);

    struct Case {
        std::shared_ptr<DAVUserAttribute> property;
        bool stored;
    };
    // The order matters: "_internal_25" must be refused for "auto" before "other" stores it,
    // because a name already stored is accepted whatever the count. The last row shows the same
    // across origins: "_internal_3" passes from "auto" to "other".
    const Case cases[] = {
        {text("app", "public_25"), false},                                // the 26th public name
        {property("app", "public_3", DAVValue::initWithInt64(7)), true},  // a stored name is not counted
        {text("auto", "_internal_25"), false},                            // the 26th of its origin
        {text("other", "_internal_25"), true},                            // another origin has room
        {text("other", "_internal_3"), true},                             // stored under another origin
    };
    for (const auto& c : cases) {
        errorEvents_.clear();
        // Counting from here, with the error events emptied, keeps a row from being charged with
        // refusals logged before it.
        const size_t refusals = logged("I-ZUD023084");
        engine_->setUserAttribute(c.property);
        finishWork();
        auto found = storedNamed(c.property->name());
        // Finding the name is not enough: a replacement must also carry the new origin and value,
        // such as 7 in place of "v" for "public_3".
        const bool replaced =
            found && found->origin() == c.property->origin() && found->value()->isEqual(*c.property->value());
        EXPECT_EQ(replaced, c.stored) << c.property->origin() << " " << c.property->name();
        EXPECT_EQ(logged("I-ZUD023084") - refusals, c.stored ? 0u : 1u) << c.property->name();
        EXPECT_EQ(errorEvents_, c.stored ? std::vector<int64_t>{} : std::vector<int64_t>{9}) << c.property->name();
    }
}

TEST_F(DAVUserPropertiesTest, ReadsAnswerEachValueKindAndRemovingDeletes) {
    start();
    engine_->setUserAttribute(property("app", "tier", DAVValue::initWithString("gold")));
    engine_->setUserAttribute(property("app", "visits", DAVValue::initWithInt64(3)));
    engine_->setUserAttribute(property("app", "score", DAVValue::initWithDouble(2.5)));
    engine_->setUserAttribute(property("auto", "_sno", DAVValue::initWithInt64(1)));
    finishWork();

    auto all = stored(true);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (foundation::Dictionary{{"tier", Value("gold")},
                                            {"visits", Value(int64_t(3))},
                                            {"score", Value(2.5)},
                                            {"_sno", Value(int64_t(1))},
                                            {"_fot", Value(kOpenedBefore)}}));
    EXPECT_EQ(stored(false)->count("_sno"), 0u);

    // The property passed here holds "v" while "gold" is stored, so removal does not depend on the
    // value. Of the five properties listed above, four remain.
    engine_->removeUserAttribute(text("app", "tier"));
    finishWork();
    EXPECT_EQ(storedNamed("tier"), nullptr);
    EXPECT_EQ(stored(true)->size(), 4u);
    EXPECT_EQ(logged("I-ZUD023078"), 1u);

    std::promise<int> limit;
    engine_->maxUserPropertiesForOrigin("any", [&limit](int answer) { limit.set_value(answer); });
    EXPECT_EQ(limit.get_future().get(), 25);
    // An empty origin is refused without calling back, so the callback itself reports the failure.
    // The read without a callback is likewise only logged.
    engine_->maxUserPropertiesForOrigin("", [](int) { ADD_FAILURE() << "no answer without an origin"; });
    engine_->userPropertiesIncludingInternal(true, nullptr);
    settle();
    EXPECT_EQ(logged("I-ZUD023093"), 1u);
    EXPECT_EQ(logged("I-ZUD023090"), 1u);
}

TEST_F(DAVUserPropertiesTest, ADisabledEngineNeitherSetsNorRemovesButStillAnswersReads) {
    start();
    engine_->setUserAttribute(text("app", "kept"));
    // The property has to be stored before the engine is disabled, or its own setting could be
    // refused.
    finishWork();
    engine_->setEnabled(false);
    engine_->setUserAttribute(text("app", "refused"));
    engine_->removeUserAttribute(text("app", "kept"));
    finishWork();

    EXPECT_EQ(stored(true), (foundation::Dictionary{{"kept", Value("v")}, {"_fot", Value(kOpenedBefore)}}));
    EXPECT_EQ(logged("I-ZUD023081"), 1u);
    EXPECT_EQ(logged("I-ZUD023076"), 1u);
}

}  // namespace
}  // namespace vedtest::measurement
