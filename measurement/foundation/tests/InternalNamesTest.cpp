/*
 * Checks the tables from public to internal names, the parameters and events that report an error,
 * and the text shown for names and parameters in debug mode. Error events leave through a class
 * looked up as "DAVAnalytics"; registerAnalytics() puts a recorder in its place, and the tests
 * then read events_. Parameters are compared as text from shown(), where a bare value of 1 reads
 * "plain:1" and a DAVValue holding the integer 4 reads "1:4", so a change in how a value is
 * wrapped fails a test too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVInternalNames.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

using foundation::Dictionary;
using foundation::Value;

struct LoggedEvent {
    std::string origin, name;
    Dictionary parameters;
};

class InternalNamesTest : public MeasurementFixture {
protected:
    // The analytics interface as a recorder of the internal events it is given.
    void registerAnalytics() {
        auto cls = std::make_shared<runtime::Class>("DAVAnalytics");
        cls->addClassMethod<void(std::string, std::string, Dictionary)>(
            "logInternalEventWithOrigin:name:parameters:",
            [this](std::string origin, std::string name, Dictionary parameters) {
                events_.push_back({std::move(origin), std::move(name), std::move(parameters)});
            });
        // The class stays registered as long as the fixture holds it. A test that never calls this
        // method, or has not yet done so, runs without an analytics interface.
        analytics_.emplace(cls);
    }

    void setDebugMode(bool on) { DAVMeasurementMonitor()->setDebugModeEnabled(on); }

    std::vector<LoggedEvent> events_;
    // Declared after events_ and so destroyed first, because the recorder inside it writes to
    // events_.
    std::optional<runtime::ScopedClass> analytics_;
};

TEST_F(InternalNamesTest, TablesMapPublicNamesToInternalOnes) {
    // The sizes are pinned, so a name added to or removed from a table has to be matched here.
    EXPECT_EQ(DAVInternalEventNames().size(), 30u);
    EXPECT_EQ(DAVInternalParameterNames().size(), 51u);
    EXPECT_EQ(DAVInternalUserPropertyNames().size(), 9u);
    EXPECT_EQ(DAVErrorEventCodeNames().size(), 20u);
    // The same address twice: the table is one lasting object handed out by reference, not built
    // for each call.
    EXPECT_EQ(&DAVInternalEventNames(), &DAVInternalEventNames());
    EXPECT_EQ(DAVInternalEventNames().at("screen_view"), Value("_vs"));
    EXPECT_FALSE(DAVInternalEventNames().count("_vs"));
    // Two public names lead to "_cmp", so the table cannot be turned round without choosing
    // between them.
    EXPECT_EQ(DAVInternalEventNames().at("vediriri_campaign"), Value("_cmp"));
    EXPECT_EQ(DAVInternalEventNames().at("za_campaign"), Value("_cmp"));
    EXPECT_EQ(DAVInternalParameterNames().at("za_extra_params_ct"), Value("_epc"));
    EXPECT_EQ(DAVInternalUserPropertyNames().at("user_id"), Value("_id"));
    EXPECT_EQ(DAVErrorEventCodeNames().at(6), "InvalidUserPropertyName");
    EXPECT_EQ(DAVErrorEventCodeNames().at(19), "CurrencyCodeIsMissingOrInvalid");
}

TEST_F(InternalNamesTest, PublicNamesAreStringsThatDoNotStartWithUnderscore) {
    EXPECT_TRUE(DAVEventUtilIsPublicName(Value("color")));
    EXPECT_FALSE(DAVEventUtilIsPublicName(Value("_s")));
    EXPECT_FALSE(DAVEventUtilIsPublicName(Value(3)));
    // An empty string has no first character to look at and is refused rather than taken as "does
    // not start with an underscore".
    EXPECT_FALSE(DAVEventUtilIsPublicName(Value("")));
    settle();
    EXPECT_EQ(logged("I-ZUD018002"), 1u);
    EXPECT_EQ(logged("I-ZUD018003"), 1u);
}

TEST_F(InternalNamesTest, OnlyTheFirstErrorIsRecorded) {
    // A length left by an earlier error is enough to block the new one: neither "_err" nor "_ev"
    // is added and "_el" keeps its 1.
    Dictionary withLength{{"_el", Value(1)}};
    DAVAddErrorParameters(withLength, DAVErrorEventCodeInvalidEventName, Value("x"), 40, Value("x"));
    EXPECT_EQ(shown(withLength), (ParameterText{{"_el", "plain:1"}}));

    // An error code already present is kept by both functions, so the 4 survives two attempts and
    // no "_ev" from the second error is mixed in with it.
    Dictionary withCode{{"_err", DAVValueObject(DAVValue::initWithInt64(4))}};
    DAVAddErrorParameter(withCode, DAVErrorEventCodeParameterLimitReached);
    DAVAddErrorParameters(withCode, DAVErrorEventCodeParameterLimitReached, Value("x"), 40, Value());
    EXPECT_EQ(shown(withCode), (ParameterText{{"_err", "1:4"}}));

    Dictionary fresh;
    // With nothing recorded before, the code and the text go in. The null length source adds no
    // "_el".
    DAVAddErrorParameters(fresh, DAVErrorEventCodeInvalidParameterName, Value("1abc"), 40, Value());
    EXPECT_EQ(shown(fresh), (ParameterText{{"_err", "1:3"}, {"_ev", "2:1abc"}}));
}

// The first case takes 50 characters of four bytes each. At a limit of 40 it keeps 40 whole
// characters, which are 160 bytes, and adds "..."; a limit in bytes would have kept just 10.
TEST_F(InternalNamesTest, ErrorValuesAreTextsCutByCodePoints) {
    struct Case {
        const char* what;
        // Only strings show their text. A number or a DAVValue is recorded by its class name, so 5
        // gives "NSNumber", and null gives "(nil)".
        Value value;
        // The dots come on top of the limit and only when something was cut: 40 characters at 40
        // stay as they are, and "abc" at 0 leaves just "...".
        uint32_t maxLength;
        // Gives "_el", its length, apart from the value shown: "abc" gives 3, a number gives 0 and
        // null leaves "_el" out.
        Value lengthSource;
        ParameterText parameters;
    } cases[] = {
        {"50 code points at 40",
         Value(repeated("\xF0\x9D\x90\x80", 50)),
         40,
         Value(),
         {{"_ev", "2:" + repeated("\xF0\x9D\x90\x80", 40) + "..."}}},
        {"40 code points at 40",
         Value(repeated("a", 40)),
         40,
         Value("abc"),
         {{"_ev", "2:" + repeated("a", 40)}, {"_el", "1:3"}}},
        {"nil", Value(), 40, Value(), {{"_ev", "2:(nil)"}}},
        {"a number", Value(5), 40, Value(5), {{"_ev", "2:NSNumber"}, {"_el", "1:0"}}},
        {"a value", DAVValueObject(DAVValue::initWithString("v")), 40, Value(), {{"_ev", "2:DAVValue"}}},
        {"nothing kept", Value("abc"), 0, Value(), {{"_ev", "2:..."}}},
    };
    for (const auto& c : cases) {
        Dictionary parameters;
        DAVAddErrorValueAndLengthParameters(parameters, c.value, c.maxLength, c.lengthSource);
        EXPECT_EQ(shown(parameters), c.parameters) << c.what;
    }
    // An "_ev" already present blocks the whole call, so no "_el" is added even though a length
    // source is given.
    Dictionary holdingValue{{"_ev", Value("old")}};
    DAVAddErrorValueAndLengthParameters(holdingValue, Value("new"), 40, Value("new"));
    EXPECT_EQ(shown(holdingValue), (ParameterText{{"_ev", "plain:old"}}));
}

TEST_F(InternalNamesTest, ErrorEventsGoToTheAnalyticsInterface) {
    DAVLogErrorEventWithCode(DAVErrorEventCodePublicEventLimitReached);  // no interface: nothing happens
    registerAnalytics();
    // The interface is registered by now, so the empty list shows that NoError itself is what
    // sends nothing.
    DAVLogErrorEventWithCode(DAVErrorEventCodeNoError);
    DAVLogErrorEventWithParameters(DAVErrorEventCodeNoError, Value("x"), 40, Value("x"));
    EXPECT_TRUE(events_.empty());

    DAVLogErrorEventWithCode(DAVErrorEventCodePublicEventLimitReached);
    const std::string name(10, 'n'), longName(45, 'n');
    // Whether "_el" is sent depends on the code as well as the length. InvalidEventName leaves it
    // out for 10 characters at a limit of 40 and sends 45 for the long name, while
    // InvalidParameterValue sends 10 although the text fits.
    DAVLogErrorEventWithParameters(DAVErrorEventCodeInvalidEventName, Value(name), 40, Value(name));
    DAVLogErrorEventWithParameters(DAVErrorEventCodeInvalidParameterValue, Value(name), 40, Value(name));
    DAVLogErrorEventWithParameters(DAVErrorEventCodeInvalidEventName, Value(longName), 40, Value(longName));
    // The text shown and the length come from different values: "_ev" names the property "_fot",
    // while "_el" is the 37 characters of the value that was too long.
    DAVLogErrorEventWithParameters(DAVErrorEventCodeUserPropertyValueTooLong, Value("_fot"), 24,
                                   Value(repeated("v", 37)));
    ASSERT_EQ(events_.size(), 5u);
    for (const auto& event : events_) {
        EXPECT_EQ(event.origin, "auto");
        EXPECT_EQ(event.name, "_err");
    }
    // The code travels as a bare number in an event, unlike the DAVValue that
    // DAVAddErrorParameter() stores.
    EXPECT_EQ(shown(events_[0].parameters), (ParameterText{{"_err", "plain:16"}}));
    EXPECT_EQ(shown(events_[1].parameters), (ParameterText{{"_err", "plain:2"}, {"_ev", "2:" + name}}));
    EXPECT_EQ(shown(events_[2].parameters),
              (ParameterText{{"_err", "plain:4"}, {"_ev", "2:" + name}, {"_el", "1:10"}}));
    EXPECT_EQ(shown(events_[3].parameters),
              (ParameterText{{"_err", "plain:2"}, {"_ev", "2:" + std::string(40, 'n') + "..."}, {"_el", "1:45"}}));
    EXPECT_EQ(shown(events_[4].parameters), (ParameterText{{"_err", "plain:7"}, {"_ev", "2:_fot"}, {"_el", "1:37"}}));
}

TEST_F(InternalNamesTest, InternalNamesShowTheirPublicNamesInDebugModeWithTheInterfacePresent) {
    struct Case {
        // Public names appear only when both are true; either one alone leaves the internal name
        // as it is.
        bool debug, interface;
        // The experiment label does not depend on debug mode or the interface, so it is the same
        // in all four cases.
        std::string event, parameter, userProperty, experiment;
    } cases[] = {
        {false, false, "_s", "_epc", "_fot", "experiment_id (_exp_17)"},
        {true, false, "_s", "_epc", "_fot", "experiment_id (_exp_17)"},
        {false, true, "_s", "_epc", "_fot", "experiment_id (_exp_17)"},
        {true, true, "session_start (_s)", "za_extra_params_ct (_epc)", "first_open_time (_fot)",
         "experiment_id (_exp_17)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "debug " << c.debug << ", interface " << c.interface);
        setDebugMode(c.debug);
        // Lives for one round, so a class registered in one case is gone before the next case
        // runs.
        std::optional<runtime::ScopedClass> interface;
        if (c.interface) interface.emplace(std::make_shared<runtime::Class>("ZOROzaredide"));
        EXPECT_EQ(DAVFormattedEventName(Value("_s")), c.event);
        EXPECT_EQ(DAVFormattedParameterName(Value("_epc")), c.parameter);
        EXPECT_EQ(DAVFormattedUserPropertyName(Value("_fot")), c.userProperty);
        EXPECT_EQ(DAVFormattedUserPropertyName(Value("_exp_17")), c.experiment);
        EXPECT_EQ(DAVFormattedEventName(Value("purchase")), "purchase");
        // A name that the table does not know is shown unchanged, even in the fourth case.
        EXPECT_EQ(DAVFormattedEventName(Value("_unknown")), "_unknown");
        EXPECT_EQ(DAVFormattedEventName(Value(4)), "4");
        // Only the table passed in is searched, so "_s" has no public name here although the event
        // table knows it.
        EXPECT_EQ(DAVFormattedName(Value("_s"), Dictionary{}), "_s");
    }
}

TEST_F(InternalNamesTest, ParameterListsAreSortedLinesInDebugMode) {
    Dictionary parameters{{"_err", DAVValueObject(DAVValue::initWithInt64(2))},
                          {"b", DAVValueObject(DAVValue::initWithString("x"))},
                          {"A", Value(1)}};
    EXPECT_EQ(DAVFormattedParametersDescription(Value(parameters)), Value(parameters).description());
    setDebugMode(true);
    runtime::ScopedClass interface(std::make_shared<runtime::Class>("ZOROzaredide"));
    // Sorted by the names as shown, not by the keys: "_err" would sort between "A" and "b", but as
    // "vediriri_error (_err)" it comes last. The code 2 is also given its name.
    EXPECT_EQ(DAVFormattedParametersDescription(Value(parameters)),
              "{\n    A = 1;\n    b = x;\n    vediriri_error (_err) = InvalidEventName (2);\n}");
    // No error has the code 99, so the bare number is shown without a name.
    parameters["_err"] = DAVValueObject(DAVValue::initWithInt64(99));
    EXPECT_THAT(DAVFormattedParametersDescription(Value(parameters)), testing::HasSubstr("(_err) = 99;"));
    foundation::Array array{Value(1)};
    // Only dictionaries get the sorted form; an array keeps its plain description even with debug
    // mode on and the interface present.
    EXPECT_EQ(DAVFormattedParametersDescription(Value(array)), Value(array).description());
}

}  // namespace
}  // namespace vedtest::measurement
