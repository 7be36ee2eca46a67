// The filter predicates: answers and monitor reports of event, property and value filters,
// the number and string conditions, and the validity checks.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>

#include "measurement/audiences/DAVAudienceFilterEvaluation.h"
#include "measurement/audiences/DAVAudienceNumberFilter.h"
#include "measurement/audiences/DAVAudienceStringFilter.h"
#include "measurement/audiences/tests/FilterMessages.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/tests/RemoteConfigFixture.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "testing/CpuTime.h"

namespace vedtest::measurement {
namespace {

using Answer = std::optional<bool>;
// The third answer besides true and false: the filter could not be evaluated. It must not be
// mistaken for false, since a complement turns false into true but leaves this one as it is.
constexpr Answer kNone = std::nullopt;

DAVValueRef string(const std::string& text) { return DAVValue::initWithString(text); }
DAVValueRef integer(int64_t number) { return DAVValue::initWithInt64(number); }
DAVValueRef real(double number) { return DAVValue::initWithDouble(number); }

// Two doubles `steps` away from x (negative: below it).
double stepped(double x, int steps) {
    // Each round moves to the neighbouring double, so stepped(0.1, 1) is the smallest double above
    // 0.1. A fixed offset would not do, because the distance between doubles depends on their
    // size.
    for (int i = 0; i < std::abs(steps); ++i) x = std::nextafter(x, steps < 0 ? -HUGE_VAL : HUGE_VAL);
    return x;
}

class PredicatesTest : public MeasurementFixture {
protected:
    // Debug mode, so the debug-level reports show too.
    void SetUp() override {
        // The base fixture is set up first, and the debug mode is switched on after it for the
        // monitor the test will use.
        MeasurementFixture::SetUp();
        DAVMeasurementMonitor()->setDebugModeEnabled(true);
    }

    // The evaluation is kept as a function and not as a result, because it may only run after
    // check() has cleared the log.
    struct Row {
        const char* what;
        std::function<Answer()> evaluate;
        Answer answer;
        // The number is the part of the code after "I-ZUD" without leading zeros, so I-ZUD007006
        // is written 7006. An empty list demands that nothing is reported.
        std::vector<int> codes;  // the measurement reports, in order
    };

    // Each row's answer and exactly the reports it made.
    void check(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            // Settling before clearing keeps late reports of the previous row from being counted
            // for this one.
            settle();
            log_.clear();
            EXPECT_EQ(row.evaluate(), row.answer) << row.what;
            EXPECT_EQ(reportedCodes(), row.codes) << row.what;
        }
    }

    std::vector<int> reportedCodes() {
        // Reports may still be on their way when the evaluation returns, so they are waited for
        // before the entries are read.
        settle();
        std::vector<int> codes;
        for (const auto& entry : log_.entries()) {
            // The prefix is five characters long and std::stoi reads the rest as decimal: "007006"
            // gives 7006 and "026003" gives 26003. Entries with another prefix are passed over.
            if (entry.messageCode.starts_with("I-ZUD")) codes.push_back(std::stoi(entry.messageCode.substr(5)));
        }
        return codes;
    }

    // Takes the two counts the tests tell apart; the remaining numbers are zero.
    static std::shared_ptr<DAVEventAggregates> aggregates(int32_t lifetimeCount, int32_t sessionCount) {
        return DAVEventAggregates::initWithName("level_up", lifetimeCount, 0, sessionCount, 0);
    }

    // The event is "level_up" throughout, so a filter for another name is a mismatch. The default
    // counts, 5 for the lifetime and 1 for the session, differ so that the answer shows which of
    // them was read.
    static Answer event(const EventFilterParts& parts, const foundation::Dictionary& parameters = {},
                        std::shared_ptr<DAVEventAggregates> counts = aggregates(5, 1)) {
        return DAVAudienceEvaluateEventFilter(eventFilter(parts), "level_up", parameters, counts);
    }

    // Filter and attribute are both named "tier", so the name check passes and the answer depends
    // on the value filter alone.
    static Answer property(const std::shared_ptr<DAVPBFilter>& valueFilter, DAVValueRef value) {
        auto attribute = std::make_shared<DAVUserAttribute>("app", "tier", std::move(value), 0);
        return DAVAudienceEvaluatePropertyFilter(propertyFilter("tier", valueFilter), attribute);
    }

    // Wraps the condition in a value filter, so the checks of the value's type run as well as the
    // comparison.
    static Answer number(const std::shared_ptr<DAVPBNumberFilter>& numberFilter, DAVValueRef value) {
        return DAVAudienceEvaluateFilterWithValue(filter({.number = numberFilter}), value);
    }

    // Like number(), this takes the path through the whole value filter, with the text as a string
    // value.
    static Answer text(const std::shared_ptr<DAVPBStringFilter>& stringFilter, const std::string& value) {
        return DAVAudienceEvaluateFilterWithValue(filter({.string = stringFilter}), string(value));
    }
};

TEST_F(PredicatesTest, EventAndPropertyFilters) {
    // "level" holds a numeric string and "score" a true integer. The pair shows that a number
    // filter refuses a string as an event parameter, although it accepts the same string as a user
    // property.
    const foundation::Dictionary parameters{{"level", DAVValueObject(string("42"))},
                                            {"score", DAVValueObject(integer(7))}};
    auto equal42 = numberFilter(kEqual, "42");
    // The bound is passed as text so that a row can also use "x", which is no number and would be
    // reported if it were ever evaluated.
    auto scoreAbove = [](const char* bound) {
        return filter({.number = numberFilter(kGreaterThan, bound), .paramName = "score"});
    };
    // The rows go through the checks in the order the evaluation makes them: the filter and the
    // event name, then the count, then the parameters. A row that fails early proves by its empty
    // or single code that nothing later was evaluated.
    check({
        {"only the event name", [&] { return event({.eventName = "level_up"}, parameters); }, true, {}},
        {"another event's filter", [&] { return event({.eventName = "level_down"}); }, kNone, {7006}},
        {"no event name in the filter", [&] { return event({}); }, kNone, {7006}},
        {"no filter", [] { return DAVAudienceEvaluateEventFilter(nullptr, "level_up", {}, nullptr); }, kNone, {7004}},
        {"no event name",
         [] { return DAVAudienceEvaluateEventFilter(eventFilter({.eventName = "level_up"}), "", {}, nullptr); },
         kNone,
         {7005}},
        {"a parameter the event lacks",
         [&] { return event({.eventName = "level_up", .filters = {scoreAbove("1")}}); },
         kNone,
         {7009}},
        {"a parameter filter without a name",
         [&] { return event({.eventName = "level_up", .filters = {filter({.number = equal42})}}, parameters); },
         kNone,
         {7008}},
        {"a numeric string parameter under a number filter",
         [&] {
             // The string "42" would equal 42 as a property, as the next row shows. As an event
             // parameter under a number filter it gives no answer and one report.
             return event({.eventName = "level_up", .filters = {filter({.number = equal42, .paramName = "level"})}},
                          parameters);
         },
         kNone,
         {7010}},
        {"a numeric string property under a number filter",
         [&] { return property(filter({.number = equal42}), string("42")); },
         true,
         {}},
        {"the first parameter filter that fails ends it",
         [&] {
             // The score is 7, so "greater than 10" is false and ends the evaluation. The bound
             // "x" of the second filter would add a report, and the empty code list shows that it
             // was not reached.
             return event({.eventName = "level_up", .filters = {scoreAbove("10"), scoreAbove("x")}}, parameters);
         },
         false,
         {}},
        {"every parameter filter holds",
         [&] {
             // 7 is above both 1 and 6.5, so an integer parameter can also be compared with a
             // fractional bound.
             return event({.eventName = "level_up", .filters = {scoreAbove("1"), scoreAbove("6.5")}}, parameters);
         },
         true,
         {}},
        {"the lifetime count",
         [&] { return event({.eventName = "level_up", .countFilter = numberFilter(kEqual, "5")}); },
         true,
         {}},
        {"a session-scoped count while the setting is off reads the lifetime count",
         [&] {
             // The lifetime count is 5 and the session count is 1, so equality with 5 holds only
             // if the mark is disregarded while the setting is off.
             return event({.eventName = "level_up", .countFilter = numberFilter(kEqual, "5"), .sessionScoped = true});
         },
         true,
         {}},
        {"a count that fails comes before the parameters",
         [&] {
             // 5 is not less than 5. The event has no parameters, so the score filter would have
             // reported 7009 had it been evaluated before the count.
             return event(
                 {.eventName = "level_up", .filters = {scoreAbove("1")}, .countFilter = numberFilter(kLessThan, "5")});
         },
         false,
         {}},
        {"aggregates of another event",
         [&] {
             // The count of 5 would satisfy the filter; the name "other" alone makes the
             // aggregates unusable.
             return event({.eventName = "level_up", .countFilter = numberFilter(kEqual, "5")}, {},
                          DAVEventAggregates::initWithName("other", 5, 0, 1, 0));
         },
         kNone,
         {7007}},
        {"no property filter", [] { return DAVAudienceEvaluatePropertyFilter(nullptr, nullptr); }, kNone, {7011}},
        {"no property",
         [&] {
             return DAVAudienceEvaluatePropertyFilter(propertyFilter("tier", filter({.number = equal42})), nullptr);
         },
         kNone,
         {7012}},
        {"another property's filter",
         [&] {
             // The value 42 would match, so the refusal comes from the differing names "rank" and
             // "tier".
             auto attribute = std::make_shared<DAVUserAttribute>("app", "rank", integer(42), 0);
             return DAVAudienceEvaluatePropertyFilter(propertyFilter("tier", filter({.number = equal42})), attribute);
         },
         kNone,
         {7013}},
        {"a property filter without a filter",
         [&] {
             // The names agree, and what is missing is the condition. That gives no answer rather
             // than a match.
             auto attribute = std::make_shared<DAVUserAttribute>("app", "tier", integer(42), 0);
             return DAVAudienceEvaluatePropertyFilter(propertyFilter("tier", nullptr), attribute);
         },
         kNone,
         {7014}},
        {"a property value of no known kind",
         [&] { return property(filter({.number = equal42}), DAVValue::initWithValueType(7, foundation::Value(42))); },
         kNone,
         {7015}},
    });
}

// The type of the value decides how a number is compared: doubles as doubles with a small
// tolerance, integers and numeric strings exactly as decimals. The rows near a limit are chosen so
// that the wrong path would give another answer.
TEST_F(PredicatesTest, ValueFilters) {
    const double c = 0.1;  // what "0.1" reads as
    auto equalC = numberFilter(kEqual, "0.1");
    auto equal5 = numberFilter(kEqual, "5");
    // Both bounds belong to the range, for integers as well as for doubles.
    auto oneToThree = between("1", "3");
    // With the integer 42 the string condition alone would give no answer and report 7003, so a
    // silent true shows that the number condition was the one used.
    auto both = filter({.string = stringFilter(kEquals, "x"), .number = numberFilter(kEqual, "42")});
    // The complement is applied after the comparison, and only to a true or false answer.
    auto complement = [](std::shared_ptr<DAVPBNumberFilter> numberFilter) {
        return filter({.number = std::move(numberFilter), .complement = true});
    };
    // Equality of doubles allows one step either way: the neighbours of 0.1 match and the next
    // ones do not. Decimals allow none, so 5.000000000000000000001 is not 5, although as a double
    // it would be. INT64_MAX is greater than 9223372036854775806 for the same reason, since both
    // round to one double. A 40-digit number cannot be held exactly and gives no answer instead of
    // a rounded one. A 1 with 400 zeros is beyond the range of doubles, so it fails on the double
    // path.
    check({
        {"both filters: the number filter wins",
         [&] { return DAVAudienceEvaluateFilterWithValue(both, integer(42)); },
         true,
         {}},
        {"neither filter", [] { return DAVAudienceEvaluateFilterWithValue(filter({}), integer(1)); }, kNone, {7000}},
        {"complement of true",
         [&] { return DAVAudienceEvaluateFilterWithValue(complement(equal5), integer(5)); },
         false,
         {}},
        {"complement of false",
         [&] { return DAVAudienceEvaluateFilterWithValue(complement(equal5), integer(6)); },
         true,
         {}},
        {"complement keeps none",
         [&] { return DAVAudienceEvaluateFilterWithValue(complement(equal5), string("five")); },
         kNone,
         {7001}},
        {"double equal: c", [&] { return number(equalC, real(c)); }, true, {}},
        {"double equal: one step up", [&] { return number(equalC, real(stepped(c, 1))); }, true, {}},
        {"double equal: one step down", [&] { return number(equalC, real(stepped(c, -1))); }, true, {}},
        {"double equal: two steps up", [&] { return number(equalC, real(stepped(c, 2))); }, false, {}},
        {"double equal: two steps down", [&] { return number(equalC, real(stepped(c, -2))); }, false, {}},
        {"decimal 5 equals the integer 5", [&] { return number(equal5, integer(5)); }, true, {}},
        {"decimal 5 is not 6", [&] { return number(equal5, integer(6)); }, false, {}},
        {"decimal 5 is not 5.000000000000000000001",
         [&] { return number(equal5, string("5.000000000000000000001")); },
         false,
         {}},
        {"between includes 1 (integer)", [&] { return number(oneToThree, integer(1)); }, true, {}},
        {"between includes 3 (integer)", [&] { return number(oneToThree, integer(3)); }, true, {}},
        {"between excludes 4 (integer)", [&] { return number(oneToThree, integer(4)); }, false, {}},
        {"between includes 1 (double)", [&] { return number(oneToThree, real(1)); }, true, {}},
        {"between includes 3 (double)", [&] { return number(oneToThree, real(3)); }, true, {}},
        {"between excludes just below 1 (double)", [&] { return number(oneToThree, real(stepped(1, -1))); }, false, {}},
        {"less than, decimal", [&] { return number(numberFilter(kLessThan, "-2.5"), string("-3")); }, true, {}},
        {"greater than, double", [&] { return number(numberFilter(kGreaterThan, "+2"), real(2.5)); }, true, {}},
        {"NaN", [&] { return number(equal5, real(std::nan(""))); }, kNone, {7002}},
        {"infinity", [&] { return number(equal5, real(-HUGE_VAL)); }, kNone, {7002}},
        {"a string that is no number", [&] { return number(equal5, string("5e0")); }, kNone, {7001}},
        {"a string that would lose precision",
         [&] { return number(equal5, string("1234567890123456789012345678901234567891")); },
         kNone,
         {26003}},
        {"the largest integer, exactly",
         [] { return number(numberFilter(kGreaterThan, "9223372036854775806"), integer(INT64_MAX)); },
         true,
         {}},
        {"the smallest integer, exactly",
         [] { return number(numberFilter(kLessThan, "-9223372036854775807"), integer(INT64_MIN)); },
         true,
         {}},
        {"a comparison value that loses precision (decimal path)",
         [] { return number(numberFilter(kEqual, "1234567890123456789012345678901234567891"), integer(1)); },
         kNone,
         {26003, 8002, 8015}},
        {"a comparison value beyond the doubles (double path)",
         [] { return number(numberFilter(kLessThan, "1" + std::string(400, '0')), real(1)); },
         kNone,
         {8012}},
        {"an invalid number filter reports once",
         [] { return number(numberFilter(kEqual, "abc"), integer(1)); },
         kNone,
         {8008}},
        {"a string filter with a number",
         [] { return DAVAudienceEvaluateFilterWithValue(filter({.string = stringFilter(kEquals, "5")}), integer(5)); },
         kNone,
         {7003}},
    });
}

TEST_F(PredicatesTest, StringFilters) {
    // The list is in mixed case and the tested text in lower case, so the answer depends on
    // caseSensitive alone.
    auto oneOf = [](std::optional<bool> caseSensitive) {
        return stringFilter(kOneOf, {}, caseSensitive, {"Banana", "Apple"});
    };
    // Case is ignored unless case_sensitive is true, for regular expressions too. "s+t" matches
    // inside "Testing", so an expression without anchors may match anywhere. An empty expression
    // equals an empty string only when case counts; otherwise it is found nowhere. The unknown
    // type 7 answers false without a report, whereas type 0 and an expression that does not
    // compile are invalid: the specific fault is reported first and 9006 after it.
    check({
        {"one of, differing in case", [&] { return text(oneOf({}), "apple"); }, true, {}},
        {"one of, differing in case, case_sensitive false", [&] { return text(oneOf(false), "apple"); }, true, {}},
        {"one of, differing in case, case_sensitive", [&] { return text(oneOf(true), "apple"); }, false, {}},
        {"one of, not a whole entry", [&] { return text(oneOf({}), "app"); }, false, {}},
        {"suffix ING of Testing", [] { return text(stringFilter(kSuffix, "ING"), "Testing"); }, true, {}},
        {"suffix ING of ing", [] { return text(stringFilter(kSuffix, "ING"), "ing"); }, true, {}},
        {"suffix ING, case-sensitive", [] { return text(stringFilter(kSuffix, "ING", true), "Testing"); }, false, {}},
        {"suffix longer than the string", [] { return text(stringFilter(kSuffix, "Testing"), "ing"); }, false, {}},
        {"prefix", [] { return text(stringFilter(kPrefix, "TEST"), "Testing"); }, true, {}},
        {"prefix, case-sensitive", [] { return text(stringFilter(kPrefix, "TEST", true), "Testing"); }, false, {}},
        {"prefix elsewhere", [] { return text(stringFilter(kPrefix, "sting"), "Testing"); }, false, {}},
        {"contains", [] { return text(stringFilter(kContains, "STIN"), "Testing"); }, true, {}},
        {"contains, case-sensitive", [] { return text(stringFilter(kContains, "STIN", true), "Testing"); }, false, {}},
        {"equals, folding case beyond ASCII", [] { return text(stringFilter(kEquals, "ÄPFEL"), "äpfel"); }, true, {}},
        {"equals, longer string", [] { return text(stringFilter(kEquals, "test"), "testing"); }, false, {}},
        {"empty expression, case-sensitive equals", [] { return text(stringFilter(kEquals, "", true), ""); }, true, {}},
        {"empty expression is found nowhere else", [] { return text(stringFilter(kEquals, ""), ""); }, false, {}},
        {"empty expression, contains", [] { return text(stringFilter(kContains, ""), "abc"); }, false, {}},
        {"regex, case-insensitive by default",
         [] { return text(stringFilter(kRegex, "^t.*G$"), "Testing"); },
         true,
         {}},
        {"regex anywhere", [] { return text(stringFilter(kRegex, "s+t", true), "Testing"); }, true, {}},
        {"regex, case-sensitive", [] { return text(stringFilter(kRegex, "^t", true), "Testing"); }, false, {}},
        {"type 7 evaluates to false", [] { return text(stringFilter(7, "Testing"), "Testing"); }, false, {}},
        {"type 0 is invalid", [] { return text(stringFilter(0, "Testing"), "Testing"); }, kNone, {9001, 9006}},
        {"a regex that does not compile", [] { return text(stringFilter(kRegex, "("), "("); }, kNone, {9004, 9006}},
        {"no string",
         [] { return DAVAudienceEvaluateStringFilterWithString(stringFilter(kEquals, "a"), std::nullopt); },
         kNone,
         {9005}},
    });
}

// The nested repetition can split 40 letters a into runs in 2 to the power of 39 ways, and with no
// b in the text a backtracking matcher would try them all. The matcher has to give up early, with
// no answer instead of false.
TEST_F(PredicatesTest, RunawayRegularExpressionGivesNoneQuickly) {
    auto runaway = stringFilter(kRegex, "(a+)+b", true);
    settle();
    log_.clear();
    // Processor time of this thread is measured and not elapsed time, so a busy machine does not
    // make the test fail.
    const double started = vedtest::threadCpuSeconds();
    EXPECT_EQ(text(runaway, std::string(40, 'a')), kNone);
    EXPECT_LT(vedtest::threadCpuSeconds() - started, 1.0);
    EXPECT_EQ(reportedCodes(), std::vector<int>{9009});
}

// Calls the validity checks directly, without a value to compare, so the reports are those of the
// check alone.
TEST_F(PredicatesTest, ValidityChecksReportEachFault) {
    struct NumberCase {
        const char* what;
        std::shared_ptr<DAVPBNumberFilter> filter;
        bool valid;
        std::vector<int> codes;
    };
    // A range ignores comparison_value and checks both bounds, so a bad minimum does not hide a
    // missing maximum: "x" and an absent field give 8009 and 8010. Spaces and exponents are
    // refused, while a sign and a missing leading digit, as in "+.5", are accepted. Type 0 has a
    // report of its own; 5 and -1 share the one for unknown types.
    const NumberCase numberCases[] = {
        {"no type", numberFilter({}, "1"), false, {8006}},
        {"no comparison value", numberFilter(kLessThan, {}), false, {8008}},
        {"a comparison value with an exponent", numberFilter(kEqual, "1e3"), false, {8008}},
        {"between with bad bounds", numberFilter(kBetween, "1", "x", {}), false, {8009, 8010}},
        {"between with a bad maximum", between("1", "3 "), false, {8010}},
        {"type 0", numberFilter(0, "1"), false, {8007}},
        {"type 5", numberFilter(5, "1"), false, {8011}},
        {"a negative type", numberFilter(-1, "1"), false, {8011}},
        {"between", between("-1.5", "+.5"), true, {}},
    };
    for (const auto& c : numberCases) {
        // The same isolation as in check(): earlier reports are waited for and dropped before this
        // case runs.
        settle();
        log_.clear();
        EXPECT_EQ(DAVAudienceIsValidNumberFilter(c.filter), c.valid) << c.what;
        EXPECT_EQ(reportedCodes(), c.codes) << c.what;
    }

    struct StringCase {
        const char* what;
        std::shared_ptr<DAVPBStringFilter> filter;
        bool valid;
        std::vector<int> codes;
    };
    // Unlike number filters, string filters with an unknown type such as 9 or -3 are valid as long
    // as they have an expression. Type 0 is refused before the expression is looked at, so the
    // missing expression adds no second report. A one-of filter needs its list, and an expression
    // does not replace it.
    const StringCase stringCases[] = {
        {"no type", stringFilter({}, "a"), false, {9000}},
        {"one of without a list", stringFilter(kOneOf, "a"), false, {9003}},
        {"type 0", stringFilter(0, {}), false, {9001}},
        {"no expression", stringFilter(kContains, {}), false, {9002}},
        {"type 9 with an expression", stringFilter(9, "a"), true, {}},
        {"a negative type with an expression", stringFilter(-3, "a"), true, {}},
        {"a regex that compiles", stringFilter(kRegex, "a|b"), true, {}},
    };
    for (const auto& c : stringCases) {
        settle();
        log_.clear();
        EXPECT_EQ(DAVAudienceIsValidStringFilter(c.filter), c.valid) << c.what;
        EXPECT_EQ(reportedCodes(), c.codes) << c.what;
    }
    // The internal form of the check also hands back the expression it compiled, so a caller can
    // match with it without compiling it again.
    std::shared_ptr<const foundation::RegularExpression> compiled;
    ASSERT_TRUE(DAVAudienceInternalIsValidStringFilter(stringFilter(kRegex, "A", true), &compiled));
    ASSERT_TRUE(compiled);
    // The filter is case-sensitive, so no option, and thus no ignoring of case, may be set.
    EXPECT_EQ(compiled->options(), 0u);
}

// With the setting on, a session-scoped count filter reads the current session's count.
class SessionScopedCountTest : public RemoteConfigFixture {};

TEST_F(SessionScopedCountTest, TheSettingSelectsTheSessionCount) {
    ASSERT_TRUE(take({{"measurement.audience.session_scoped_event_aggregates", "1"}}));
    // The evaluation takes no configuration as an argument, so the changed one has to be made
    // current before the first filter is evaluated.
    DAVRemoteConfig::setCurrent(remoteConfig_);
    // A lifetime count of 5 against a session count of 1 lets each comparison below show which
    // count was read.
    auto counts = DAVEventAggregates::initWithName("level_up", 5, 0, 1, 0);
    auto countIs = [&](const char* count, std::optional<bool> sessionScoped) {
        return DAVAudienceEvaluateEventFilter(
            eventFilter(
                {.eventName = "level_up", .countFilter = numberFilter(kEqual, count), .sessionScoped = sessionScoped}),
            "level_up", {}, counts);
    };
    EXPECT_EQ(countIs("1", true), true);
    // Without this check, a filter that accepted either count would pass the one above.
    EXPECT_EQ(countIs("5", true), false);
    // Even with the setting on, a filter marked false or not marked at all goes on reading the
    // lifetime count.
    EXPECT_EQ(countIs("5", false), true);
    EXPECT_EQ(countIs("5", std::nullopt), true);
}

}  // namespace
}  // namespace vedtest::measurement
