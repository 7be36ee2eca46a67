#include <gtest/gtest.h>

#include "platform/foundation/URLResponse.h"

namespace vedtest {
namespace {

TEST(HTTPURLResponseTest, TheExpectedContentLengthIsADecimalCountOrUnknown) {
    struct Case {
        std::optional<std::string> field;
        int64_t expected;
    };
    const Case cases[] = {
        {"1234", 1234}, {"0", 0},        {std::nullopt, -1}, {"", -1},
        {"-5", -1},     {"12 ", -1},     {"0x10", -1},       {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        foundation::HTTPHeaderFields fields;
        fields.set("content-length", c.field);
        const foundation::HTTPURLResponse response(std::nullopt, 200, fields);
        EXPECT_EQ(response.expectedContentLength(), c.expected) << c.field.value_or("<none>");
    }
}

}  // namespace
}  // namespace vedtest
