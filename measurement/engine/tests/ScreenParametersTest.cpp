// The screen parameters an event carries for a screen: which of "_si", "_sc" and "_sn"
// a screen's name and class give, and the refusals that are logged.

#include <gtest/gtest.h>

#include "measurement/engine/DAVScreen.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/tests/MeasurementFixture.h"

namespace vedtest::measurement {
namespace {

class DAVScreenParametersTest : public MeasurementFixture {};

TEST_F(DAVScreenParametersTest, AScreenGivesItsInstanceIDAndItsValidClassAndName) {
    const std::string tooLong(101, 'v');
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> className;
        std::string keys;     // the parameters given, in key order
        const char* refusal;  // the code logged, if any
    };
    const Case cases[] = {
        {"Basket", "BasketViewController", "_sc _si _sn", nullptr},
        {std::nullopt, "BasketViewController", "_sc _si", nullptr},
        {tooLong, "BasketViewController", "_sc _si", nullptr},  // an invalid name is left out silently
        {"Basket", std::nullopt, "_si", "I-ZUD031014"},
        {"Basket", "", "_si", "I-ZUD031014"},
        {"Basket", tooLong, "_si", "I-ZUD031015"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + " " + c.name.value_or("(none)") + " / " + c.className.value_or("(none)"));
        log_.clear();
        const DAVScreen screen(c.name, c.className, -7);
        auto parameters = DAVScreenParameters(screen);
        settle();
        std::string keys;
        for (const auto& [key, value] : parameters) keys += (keys.empty() ? "" : " ") + key;
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(DAVValueFromObject(parameters["_si"])->int64Value(), -7);
        if (parameters.count("_sc")) {
            EXPECT_EQ(DAVValueFromObject(parameters["_sc"])->stringValue(), c.className);
        }
        if (parameters.count("_sn")) {
            EXPECT_EQ(DAVValueFromObject(parameters["_sn"])->stringValue(), c.name);
        }
        for (const char* code : {"I-ZUD031014", "I-ZUD031015"}) {
            EXPECT_EQ(logged(code), c.refusal && std::string(c.refusal) == code ? 1u : 0u) << code;
        }
    }
}

}  // namespace
}  // namespace vedtest::measurement
