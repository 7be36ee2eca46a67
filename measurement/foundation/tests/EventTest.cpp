/*
 * Checks what DAVEvent accepts, changes and drops when an event is made, and how an event travels
 * to its upload message and back. Most events come from initWithOrigin, which validates and
 * returns null on refusal; a few use the constructor directly to get contents that validation
 * wouldn't let through. A parameter that is dropped usually leaves its trace in the event itself:
 * a code under _err, the key or text concerned under _ev and an original length under _el.
 * ParameterText shows values as "1:" for integers, "2:" for text and "0:" for doubles.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/foundation/tests/UploadMessages.h"

namespace vedtest::measurement {
namespace {

using foundation::Dictionary;
using foundation::Value;

// Gives the number as a DAVValue object, the second form besides a plain Value in which parameters
// can be passed.
Value integer(int64_t number) { return DAVValueObject(DAVValue::initWithInt64(number)); }

class EventTest : public MeasurementFixture {
protected:
    // Makes a "purchase" event at time 100 with no previous time. The result is null when the
    // origin or name is refused, so tests of valid input assert it first.
    std::shared_ptr<DAVEvent> event(const Dictionary& parameters, bool isPublic = true, const char* origin = "app") {
        return DAVEvent::initWithOrigin(Value(origin), isPublic, Value("purchase"), 100, 0, parameters);
    }
};

TEST_F(EventTest, PublicParametersAreCappedAtTwentyFiveFromTheEndOfTheKeyOrder) {
    Dictionary thirty;
    // The zero padding makes text order match number order. Without it "p10" would sort before
    // "p2" and other parameters would be cut.
    for (int i = 1; i <= 30; ++i) thirty[(i < 10 ? "p0" : "p") + std::to_string(i)] = Value(i);
    auto capped = event(thirty);
    ASSERT_TRUE(capped);
    // p26 to p30 are gone, and the origin and the error code come on top of the 25. No _ev names a
    // dropped key in this case.
    ParameterText expected{{"_o", "2:app"}, {"_err", "1:5"}};
    for (int i = 1; i <= 25; ++i) expected[(i < 10 ? "p0" : "p") + std::to_string(i)] = "1:" + std::to_string(i);
    EXPECT_EQ(shown(capped->parameters()), expected);
    settle();
    auto limit = log_.entriesWithCode("I-ZUD016001");
    // Five parameters were dropped, yet the limit is logged once for the event.
    ASSERT_EQ(limit.size(), 1u);
    EXPECT_EQ(limit[0].message, "Event cannot contain more than 25 parameters");

    // Internal keys are neither counted nor dropped.
    Dictionary mixed;
    for (int i = 1; i <= 25; ++i) mixed["p" + std::to_string(i)] = Value(i);
    for (const char* key : {"_a", "_b", "_c2", "_d", "_e"}) mixed[key] = Value(0);
    // 25 counted keys, five internal ones and the added _o make 31, so nothing was dropped.
    EXPECT_EQ(event(mixed, false)->parameters().size(), 31u);
}

TEST_F(EventTest, DroppedParametersLeaveTheFirstErrorInTheEvent) {
    // The escaped sequence is one code point of four bytes, so limits counted in bytes would show
    // up here. 256 code points plus three dots give the 259 in the name.
    const std::string long300 = repeated("\xF0\x9D\x90\x80", 300), cut259 = repeated("\xF0\x9D\x90\x80", 256) + "...";
    struct Case {
        const char* what;
        bool isPublic;
        Dictionary parameters;
        ParameterText expected;
    } cases[] = {
        {"reserved prefix",
         true,
         {{"vediriri_x", Value(1)}, {"ok", Value(2)}},
         {{"ok", "1:2"}, {"_err", "1:14"}, {"_ev", "2:vediriri_x"}, {"_o", "2:app"}}},
        {"a digit first", true, {{"1abc", Value(1)}}, {{"_err", "1:3"}, {"_ev", "2:1abc"}, {"_o", "2:app"}}},
        {"the first in key order",
         true,
         {{"vediriri_x", Value(1)}, {"1abc", Value(1)}},
         {{"_err", "1:3"}, {"_ev", "2:1abc"}, {"_o", "2:app"}}},
        {"a long name shows its length",
         true,
         {{std::string(41, 'n'), Value(1)}},
         {{"_err", "1:3"}, {"_ev", "2:" + std::string(40, 'n') + "..."}, {"_el", "1:41"}, {"_o", "2:app"}}},
        {"101 code points",
         true,
         {{"k", Value(repeated("\xC3\xA9", 101))}},
         {{"_err", "1:4"}, {"_ev", "2:k"}, {"_el", "1:101"}, {"_o", "2:app"}}},
        {"an internal event keeps 256",
         false,
         {{"k", Value(repeated("x", 256))}},
         {{"k", "2:" + repeated("x", 256)}, {"_o", "2:app"}}},
        {"an internal event drops 257",
         false,
         {{"k", text(repeated("x", 257))}},
         {{"_err", "1:4"}, {"_ev", "2:k"}, {"_el", "1:257"}, {"_o", "2:app"}}},
        {"_ev as text", false, {{"_ev", Value(long300)}}, {{"_ev", "2:" + cut259}, {"_el", "1:300"}, {"_o", "2:app"}}},
        {"_ev as a value",
         false,
         {{"_ev", text(long300)}},
         {{"_ev", "2:" + cut259}, {"_el", "1:300"}, {"_o", "2:app"}}},
        {"_ev already cut", false, {{"_ev", Value(cut259)}}, {{"_ev", "2:" + cut259}, {"_o", "2:app"}}},
        {"a date", true, {{"when", Value(foundation::Date(5))}, {"n", Value(1.5)}}, {{"n", "0:1.5"}, {"_o", "2:app"}}},
        {"an internal _o", false, {{"_o", Value("other")}}, {{"_o", "2:app"}}},
        {"a public _o", true, {{"_o", Value("other")}}, {{"_err", "1:3"}, {"_ev", "2:_o"}, {"_o", "2:app"}}},
    };
    // Lengths are in code points: 101 two-byte letters report 101, not 202. A 41-letter name is
    // shown as 40 letters and dots with _el 41. With two bad keys "1abc" is reported, since '1'
    // sorts before 'v'. An _ev of exactly 259 that already ends in dots passes unchanged and gets
    // no _el, so cutting twice does no harm. The date disappears without an _err.
    for (const auto& c : cases) {
        auto made = event(c.parameters, c.isPublic);
        ASSERT_TRUE(made) << c.what;
        EXPECT_EQ(shown(made->parameters()), c.expected) << c.what;
    }
    settle();
    EXPECT_EQ(logged("I-ZUD016000"), 1u);
}

// An origin with the "+vtm" ending needs a valid part before it: "x" passes, while nothing at all
// and "a-b" don't. Empty origins and one of 33 letters are refused too.
TEST_F(EventTest, OriginsAndNamesAreChecked) {
    struct Case {
        const char* origin;
        bool made;
    } cases[] = {{"x+vtm", true}, {"+vtm", false}, {"a-b+vtm", false}, {"app", true}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(event({}, true, c.origin) != nullptr, c.made) << c.origin;
    EXPECT_EQ(event({}, true, std::string(33, 'o').c_str()), nullptr);
    // "_s" and "session_start" are closed to public events, while an internal event may use "_s".
    EXPECT_EQ(DAVEvent::initWithOrigin(Value("app"), true, Value("_s"), 1, 0, {}), nullptr);
    EXPECT_EQ(DAVEvent::initWithOrigin(Value("app"), true, Value("session_start"), 1, 0, {}), nullptr);
    EXPECT_TRUE(DAVEvent::initWithOrigin(Value("auto"), false, Value("_s"), 1, 0, {}));

    // The previous time 2 lies after the time 1. The event is made all the same, so callers can't
    // rely on the two being in order.
    auto late = DAVEvent::initWithOrigin(Value("app"), false, Value("_s"), 1, 2, {});
    ASSERT_TRUE(late) << "a previous time after the time is only logged";
    settle();
    EXPECT_EQ(logged("I-ZUD016002"), 1u);
    EXPECT_EQ(late->copyWithPreviousTimestamp(0.5)->previousTimestamp(), 0.5);
}

// A value needs a currency and must be a number for the event to count as a conversion. When the
// check fails, the mark isn't set and the value is removed as well, with _err and _ev telling why.
TEST_F(EventTest, ConversionMarksFollowTheValueAndCurrency) {
    auto withoutCurrency = event({{"value", Value(9.99)}});
    withoutCurrency->setConversion(true);
    EXPECT_FALSE(withoutCurrency->isConversion());
    EXPECT_EQ(shown(withoutCurrency->parameters()),
              (ParameterText{{"_err", "1:19"}, {"_ev", "2:currency"}, {"_o", "2:app"}}));

    auto conversion = event({{"value", Value(9.99)}, {"currency", Value("USD")}});
    conversion->setConversion(true);
    EXPECT_TRUE(conversion->isConversion());
    conversion->setConversion(false);
    EXPECT_FALSE(conversion->isConversion());
    // Taking the mark away leaves code 10 in the event. Marking it again has to clear that code,
    // or a valid conversion would go on carrying an error.
    EXPECT_EQ(shown(conversion->parameters()).at("_err"), "1:10");
    conversion->setConversion(true);
    EXPECT_TRUE(conversion->isConversion());
    EXPECT_FALSE(conversion->parameters().count("_err"));

    // Created as a conversion, the same check applies.
    auto created = DAVEvent::initWithOrigin(Value("app"), false, Value("buy"), 1, 0,
                                            {{"_c", Value(1)}, {"value", Value("cheap")}});
    // The text "cheap" is no amount, so both the _c passed in and the value are gone from the
    // result.
    EXPECT_FALSE(created->isConversion());
    EXPECT_EQ(shown(created->parameters()), (ParameterText{{"_err", "1:18"}, {"_ev", "2:value"}, {"_o", "2:app"}}));
}

TEST_F(EventTest, RealtimeAndDebugMarks) {
    auto marked = event({});
    marked->setRealtime(true);
    marked->setDebug(true);
    EXPECT_TRUE(marked->isRealtime());
    EXPECT_TRUE(marked->isDebug());
    marked->setRealtime(false);
    marked->setDebug(false);
    EXPECT_FALSE(marked->isRealtime());
    EXPECT_FALSE(marked->isDebug());

    // The mark must be a number. Text "1" reads as not realtime and leaves one log entry.
    auto textual = DAVEvent::initWithOrigin(Value("app"), false, Value("e"), 1, 0, {{"_r", Value("1")}});
    EXPECT_FALSE(textual->isRealtime());
    settle();
    EXPECT_EQ(logged("I-ZUD016006"), 1u);
}

// A screen needs a non-empty text class and a numeric instance; the name is optional but refused
// at 101 letters. Plain values and DAVValue objects are both accepted.
TEST_F(EventTest, ScreenParametersAreAddedOnceAndOnlyWhenValid) {
    struct Case {
        const char* what;
        Dictionary screen;
        bool added;
    } cases[] = {
        {"empty", {}, false},
        {"no instance", {{"_sc", Value("Home")}}, false},
        {"a class that is no text", {{"_sc", Value(3)}, {"_si", Value(1)}}, false},
        {"an empty class", {{"_sc", Value("")}, {"_si", Value(1)}}, false},
        {"a text instance", {{"_sc", Value("Home")}, {"_si", Value("1")}}, false},
        {"a long name", {{"_sc", Value("Home")}, {"_si", Value(1)}, {"_sn", Value(std::string(101, 'n'))}}, false},
        {"class and instance", {{"_sc", Value("Home")}, {"_si", integer(7)}}, true},
        {"values and a name", {{"_sc", text("Home")}, {"_si", Value(7)}, {"_sn", text("Start")}}, true},
    };
    for (const auto& c : cases) {
        // A new event for each row, because an event that already has a screen refuses another.
        // The check on _sc shows that a refused set leaves no class behind.
        auto screened = event({});
        EXPECT_EQ(screened->addScreenParameters(c.screen), c.added) << c.what;
        EXPECT_EQ(screened->parameters().count("_sc") != 0, c.added) << c.what;
    }
    auto screened = event({});
    ASSERT_TRUE(screened->addScreenParameters({{"_sc", Value("Home")}, {"_si", Value(7)}}));
    // The second screen is refused whole: the event keeps Home with 7 and doesn't mix in the 8.
    EXPECT_FALSE(screened->addScreenParameters({{"_sc", Value("Other")}, {"_si", Value(8)}}));
    EXPECT_EQ(shown(screened->parameters()), (ParameterText{{"_o", "2:app"}, {"_sc", "2:Home"}, {"_si", "1:7"}}));
    settle();
    EXPECT_EQ(logged("I-ZUD016003"), 1u);
    EXPECT_EQ(logged("I-ZUD016004"), 1u);
}

TEST_F(EventTest, ErrorEventsAreNamedError) {
    EXPECT_TRUE(DAVEventUtilIsErrorEvent(DAVEvent::initWithOrigin(Value("auto"), false, Value("_err"), 1, 0, {})));
    EXPECT_FALSE(DAVEventUtilIsErrorEvent(event({})));
    // The constructor is used directly because initWithOrigin checks names. The empty name and the
    // null event both answer false, and two log entries are expected for the test.
    EXPECT_FALSE(DAVEventUtilIsErrorEvent(std::make_shared<DAVEvent>("app", "", 1, 0, Dictionary{})));
    EXPECT_FALSE(DAVEventUtilIsErrorEvent(nullptr));
    settle();
    EXPECT_EQ(logged("I-ZUD018004"), 2u);
}

// Adds the registered message classes to EventTest. Tests that need protoEvent() to return
// something belong here; on plain EventTest it returns null, as the last test shows.
class EventMessageTest : public EventTest {
protected:
    // An upload message put together by hand: the name, the time and these parameters.
    static NANOMessage message(const std::vector<std::function<void(NANOMessage&)>>& params) {
        NANOMessage event = DAVPBEvent::initWithMessageInfo(nullptr);
        NANOSetString(event, kDAVPBEventName, Value("e"));
        // Message times are whole milliseconds, so 1500 comes back as a timestamp of 1.5 seconds.
        NANOSetInt64(event, kDAVPBEventTime, 1500);
        foundation::Array array;
        // Each function fills a parameter message of its own, so a test can leave out a name or
        // use an odd type. An empty list gives an event without parameters.
        for (const auto& fill : params) {
            NANOMessage param = DAVPBEventParam::initWithMessageInfo(nullptr);
            fill(param);
            array.push_back(NANOMessageValue(param));
        }
        NANOSetArray(event, kDAVPBEventParams, array);
        return event;
    }

    // A member, so the classes stay registered for the whole test.
    ScopedUploadMessageClasses messages_;
};

TEST_F(EventMessageTest, AnEventComesBackFromItsUploadMessage) {
    auto original = DAVEvent::initWithOrigin(Value("x+vtm"), false, Value("purchase"), 1700000000.1234, 1699999999.5,
                                             {{"price", Value(9.5)}, {"count", Value(3)}, {"item", Value("tea")}});
    auto message = original->protoEvent();
    ASSERT_TRUE(message);
    auto back = DAVEvent::initWithEventProto(message);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->origin(), "x+vtm");
    EXPECT_EQ(back->name(), "purchase");
    // Milliseconds are all the message keeps: .1234 comes back as .123, while the .5 of the
    // previous time survives whole.
    EXPECT_EQ(back->timestamp(), 1700000000.123);
    EXPECT_EQ(back->previousTimestamp(), 1699999999.5);
    EXPECT_EQ(shown(back->parameters()), shown(original->parameters()));

    // Pins the encoded form. 12.3456 seconds become 12345, cut and not rounded up to 12346. The -2
    // appears as its unsigned 64-bit form, 2^64 - 2. A previous time of 0 isn't written, so no
    // field follows the time.
    auto first = DAVEvent::initWithOrigin(Value("app"), false, Value("_s"), 12.3456, 0, {{"n", Value(-2)}});
    EXPECT_EQ(
        decodedRaw(*first->protoEvent()->protoBuffer(), temporaryPath()),
        "1 {\n  1: \"_o\"\n  2: \"app\"\n}\n1 {\n  1: \"n\"\n  3: 18446744073709551614\n}\n2: \"_s\"\n3: 12345\n");
}

TEST_F(EventMessageTest, StoredMessagesWithoutWhatAnEventNeedsAreRefusedOrSkipped) {
    auto origin = [](NANOMessage& param) {
        NANOSetString(param, kDAVPBEventParamName, Value("_o"));
        NANOSetString(param, kDAVPBEventParamString, Value("app"));
    };
    // The origin travels as the parameter _o, and it must be there as text: neither its absence
    // nor an integer in its place yields an event.
    EXPECT_EQ(DAVEvent::initWithEventProto(message({})), nullptr) << "no origin";
    EXPECT_EQ(DAVEvent::initWithEventProto(message({[](NANOMessage& param) {
                  NANOSetString(param, kDAVPBEventParamName, Value("_o"));
                  NANOSetInt64(param, kDAVPBEventParamInt64, 4);
              }})),
              nullptr);
    // Once the origin is valid, a bad parameter costs only itself. The nameless one and the float
    // are skipped, and the double after them is still read.
    auto skipped = DAVEvent::initWithEventProto(message({
        origin,
        [](NANOMessage& param) { NANOSetInt64(param, kDAVPBEventParamInt64, 1); },  // no name
        [](NANOMessage& param) {
            NANOSetString(param, kDAVPBEventParamName, Value("f"));
            NANOSetFloat(param, kDAVPBEventParamFloat, 1.5f);  // the float is never read
        },
        [](NANOMessage& param) {
            NANOSetString(param, kDAVPBEventParamName, Value("d"));
            NANOSetDouble(param, kDAVPBEventParamDouble, 0.25);
        },
    }));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->timestamp(), 1.5);
    EXPECT_EQ(shown(skipped->parameters()), (ParameterText{{"_o", "2:app"}, {"d", "0:0.25"}}));
    settle();
    for (const char* code : {"I-ZUD015000", "I-ZUD015001", "I-ZUD015002"}) EXPECT_EQ(logged(code), 1u) << code;
    EXPECT_EQ(DAVEvent::initWithEventProto(nullptr), nullptr);
}

TEST_F(EventMessageTest, AParameterThatIsNoValueIsLeftOutOfTheMessage) {
    // Built with the constructor so that "bad" stays a plain Value, which the message can't hold.
    // It is left out and _o still goes in, hence one parameter.
    DAVEvent event("app", "e", 1, 0, {{"_o", text("app")}, {"bad", Value("plain")}});
    auto params = NANOGetArray(event.protoEvent(), kDAVPBEventParams, &DAVPBEventParam::messageClass());
    ASSERT_TRUE(params);
    EXPECT_EQ(params->size(), 1u);
    settle();
    EXPECT_EQ(logged("I-ZUD016005"), 1u);
}

TEST_F(EventTest, WithoutTheMessageClassesThereIsNoUploadMessage) { EXPECT_EQ(event({})->protoEvent(), nullptr); }

}  // namespace
}  // namespace vedtest::measurement
