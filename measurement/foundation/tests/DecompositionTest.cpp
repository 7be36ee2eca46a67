/*
 * Tests how an event with array parameters is split into a main event and one child event per
 * usable array element, and the helpers for screen and conversion parameters. Each test builds a
 * parameter dictionary, runs it through the code under test and compares the result as text made
 * by shown(): a leading 0, 1 or 2 is the DAVValue kind, "plain" a value that is not wrapped. Since
 * whole dictionaries are compared, an extra or a lost parameter fails a test just as a wrong one
 * does. Refusals are also checked through the log codes they leave.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/foundation/DAVEventDecomposition.h"
#include "measurement/foundation/DAVEventParameterUtil.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/foundation/tests/ParameterText.h"

namespace vedtest::measurement {
namespace {

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

constexpr int64_t kEventID = 777;

// Each element carries its own index in its text (sku0, sku1, ...), so a child event can be
// matched to the element it came from.
Value items(size_t count) {
    Array array;
    for (size_t i = 0; i < count; ++i)
        array.push_back(Value(Dictionary{{"item_id", Value("sku" + std::to_string(i))}}));
    return Value(array);
}

class DecompositionTest : public MeasurementFixture {
protected:
    // The last argument, 50, is the timestamp the child events are expected to carry; kEventID
    // comes back as "_eid" on the main event and on its children.
    std::optional<DAVEvents> decompose(const Dictionary& parameters, const char* name = "checkout") {
        return DAVDecomposeEvent(kEventID, Value(name), Value("app"), parameters, true, 50);
    }

    static std::vector<ParameterText> parametersOf(const DAVEvents& events) {
        std::vector<ParameterText> all;
        for (const auto& event : events) all.push_back(shown(event->parameters()));
        return all;
    }
};

// On the main event the array gives way to its length, and "_epc" holds the number of children.
// Three items therefore make four events, with the main one first.
TEST_F(DecompositionTest, ArraysOfDictionariesBecomeChildEvents) {
    auto events = decompose({{"item_list", items(3)}, {"price", Value(5)}});
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 4u);
    EXPECT_EQ((*events)[0]->name(), "checkout");
    EXPECT_EQ(
        shown((*events)[0]->parameters()),
        (ParameterText{{"item_list", "1:3"}, {"price", "1:5"}, {"_epc", "1:3"}, {"_eid", "1:777"}, {"_o", "2:app"}}));
    // Child i sits at i + 1, after the main event. It names its array in "_gn" and the main event
    // in "_en", and gives its zero-based place in "_i" and the array's length in "_ll".
    for (int i = 0; i < 3; ++i) {
        const auto& child = (*events)[size_t(i) + 1];
        EXPECT_EQ(child->name(), "_ep");
        EXPECT_EQ(child->origin(), "app");
        EXPECT_EQ(child->timestamp(), 50);
        EXPECT_EQ(shown(child->parameters()), (ParameterText{{"item_id", "2:sku" + std::to_string(i)},
                                                             {"_eid", "1:777"},
                                                             {"_gn", "2:item_list"},
                                                             {"_en", "2:checkout"},
                                                             {"_i", "1:" + std::to_string(i)},
                                                             {"_ll", "1:3"},
                                                             {"_o", "2:app"}}));
    }
}

// By byte value "B_list" would come first, as capitals precede small letters; the expected order
// puts "a_list" ahead. "_epc" adds up both arrays: 2 + 3 = 5.
TEST_F(DecompositionTest, ArraysAreTakenInTheLocalesKeyOrder) {
    auto events = decompose({{"B_list", items(3)}, {"a_list", items(2)}});
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 6u);
    EXPECT_EQ(shown((*events)[0]->parameters()).at("_epc"), "1:5");
    std::vector<std::string> groups;
    // Starts at 1 because the main event has no "_gn", and at() needs the key to be there.
    for (size_t i = 1; i < events->size(); ++i) groups.push_back(shown((*events)[i]->parameters()).at("_gn"));
    EXPECT_THAT(groups, testing::ElementsAre("2:a_list", "2:a_list", "2:B_list", "2:B_list", "2:B_list"));
}

TEST_F(DecompositionTest, BadArraysRecordTheirErrorOnTheMainEvent) {
    const Value dictionary(Dictionary{{"x", Value(1)}});
    const Value date(foundation::Date(1));
    // children counts the child events alone, and main is the exact text of the main event. The
    // cases differ in how much of a list survives: {dictionary, 7, dictionary} keeps only the
    // child before the 7, an empty dictionary is passed over without using up an index, and an
    // element that normalises to nothing discards the whole list, even the good element before it.
    // A list that leaves no child also leaves no "_epc" or "_eid".
    struct Case {
        const char* what;
        Dictionary parameters;
        size_t children;
        ParameterText main;
        const char* code;
    } cases[] = {
        {"1,001 elements",
         {{"list", items(1001)}},
         0,
         {{"_err", "1:17"}, {"_ev", "2:list"}, {"_o", "2:app"}},
         "I-ZUD018008"},
        {"an element that is no dictionary",
         {{"list", Value(Array{dictionary, Value(7), dictionary})}},
         1,
         {{"list", "1:1"}, {"_epc", "1:1"}, {"_eid", "1:777"}, {"_err", "1:4"}, {"_ev", "2:list"}, {"_o", "2:app"}},
         "I-ZUD018009"},
        {"an empty dictionary uses no index",
         {{"list", Value(Array{Value(Dictionary{}), dictionary})}},
         1,
         {{"list", "1:1"}, {"_epc", "1:1"}, {"_eid", "1:777"}, {"_o", "2:app"}},
         nullptr},
        {"an element that normalises to nothing",
         {{"list", Value(Array{dictionary, Value(Dictionary{{"when", date}})})}},
         0,
         {{"_err", "1:4"}, {"_ev", "2:list"}, {"_o", "2:app"}},
         "I-ZUD018010"},
        {"an element with only a refused key still makes a child",
         {{"list", Value(Array{Value(Dictionary{{"_x", Value(1)}})})}},
         1,
         {{"list", "1:1"}, {"_epc", "1:1"}, {"_eid", "1:777"}, {"_o", "2:app"}},
         nullptr},
        {"a date beside an array",
         {{"list", items(1)}, {"when", date}},
         1,
         {{"list", "1:1"}, {"_epc", "1:1"}, {"_eid", "1:777"}, {"_err", "1:4"}, {"_ev", "2:when"}, {"_o", "2:app"}},
         "I-ZUD018005"},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so that the count of 1 below belongs to this case and not to an
        // earlier one with the same code.
        log_.clear();
        auto events = decompose(c.parameters);
        ASSERT_TRUE(events) << c.what;
        // The extra one is the main event, which is there even when its only list was refused.
        EXPECT_EQ(events->size(), c.children + 1) << c.what;
        EXPECT_EQ(shown(events->front()->parameters()), c.main) << c.what;
        settle();
        if (c.code) {
            EXPECT_EQ(logged(c.code), 1u) << c.what;
        }
    }
    // Repeats the refused-key case, because the table looks at the main event only and this error
    // is recorded on the child.
    auto refused = decompose({{"list", Value(Array{Value(Dictionary{{"_x", Value(1)}})})}});
    EXPECT_EQ(shown((*refused)[1]->parameters()).at("_err"), "1:3") << "the child keeps its own error";
}

// A bad event name refuses the whole event, although its array is fine: the answer is nullopt, not
// a main event with an error.
TEST_F(DecompositionTest, AnInvalidEventNameGivesNothing) {
    EXPECT_EQ(decompose({{"list", items(2)}}, "bad-name"), std::nullopt);
    settle();
    EXPECT_EQ(logged("I-ZUD018013"), 1u);
    EXPECT_FALSE(DAVHasArrayParameters({{"a", Value(1)}}));
    // An empty array counts as an array parameter, and one among plain values is enough.
    EXPECT_TRUE(DAVHasArrayParameters({{"a", Value(1)}, {"b", Value(Array{})}}));
}

TEST_F(DecompositionTest, ScreenAndConversionHelpers) {
    EXPECT_EQ(shown(DAVExtractScreenParameters({{"_sc", Value("Home")}, {"x", Value(1)}})),
              (ParameterText{{"_sc", "plain:Home"}}));
    EXPECT_TRUE(DAVExtractScreenParameters({}).empty());
    EXPECT_TRUE(DAVHasScreenParameters({{"_si", Value(1)}}));
    EXPECT_FALSE(DAVHasScreenParameters({{"x", Value(1)}}));

    const Value price = DAVValueObject(DAVValue::initWithDouble(9.99));
    // after is the dictionary as validation leaves it. A price without a currency loses "value"
    // and gains an error that names "currency", the missing key; a price given as text is refused
    // under "value" itself. Without a "value" key nothing is checked or changed.
    struct Case {
        Dictionary parameters;
        bool valid;
        ParameterText after;
    } cases[] = {
        {{{"other", Value(1)}}, true, {{"other", "plain:1"}}},
        {{{"value", price}, {"currency", DAVValueObject(DAVValue::initWithString("USD"))}},
         true,
         {{"value", "0:9.99"}, {"currency", "2:USD"}}},
        {{{"value", price}}, false, {{"_err", "1:19"}, {"_ev", "2:currency"}}},
        {{{"value", DAVValueObject(DAVValue::initWithString("9.99"))}}, false, {{"_err", "1:18"}, {"_ev", "2:value"}}},
    };
    // Taken by copy, since validation edits the dictionary it is given.
    for (auto c : cases) {
        EXPECT_EQ(DAVValidateConversionEventParameters(c.parameters), c.valid);
        EXPECT_EQ(shown(c.parameters), c.after);
    }
    settle();
    // Counted over the whole table: two cases are refused, but only one of them logs this code.
    EXPECT_EQ(logged("I-ZUD018014"), 1u);
}

}  // namespace
}  // namespace vedtest::measurement
