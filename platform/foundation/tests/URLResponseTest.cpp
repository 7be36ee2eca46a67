/*
 * Covers what a response derives from its header fields and URL: the expected body length and the
 * name to save under. The name comes from the disposition field if that yields one, else from the
 * last path component of the URL, else it is "Unknown"; the table rows fix the steps of that
 * fallback.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ContentDisposition.h"
#include "platform/foundation/URLResponse.h"

namespace vedtest {
namespace {

TEST(HTTPURLResponseTest, TheExpectedContentLengthIsADecimalCountOrUnknown) {
    struct Case {
        std::optional<std::string> field;
        int64_t expected;
    };
    // -1 means unknown. Nothing is trimmed, clamped or read in part: "12 " with its blank and a
    // number too large for int64_t both give -1, not 12 or the maximum.
    const Case cases[] = {
        {"1234", 1234}, {"0", 0},    {std::nullopt, -1}, {"", -1},
        {"-5", -1},     {"12 ", -1}, {"0x10", -1},       {"99999999999999999999", -1},
    };
    for (const auto& c : cases) {
        foundation::HTTPHeaderFields fields;
        fields.set("content-length", c.field);
        const foundation::HTTPURLResponse response(std::nullopt, 200, fields);
        EXPECT_EQ(response.expectedContentLength(), c.expected) << c.field.value_or("<none>");
    }
}

TEST(HTTPURLResponseTest, SuggestedFilenameTakesTheDispositionThenThePath) {
    struct Case {
        const char* disposition;  // nullptr: no field
        const char* url;
        const char* name;
    };
    // filename* beats filename in either order, but only with UTF-8 as its charset and bytes that
    // decode to valid UTF-8; "%FF" does not, so the path supplies the name. Broken or empty
    // parameters fall through to the path as well.
    const std::vector<Case> cases{
        {nullptr, "https://host/img/picture.png?x=1", "picture.png"},
        {nullptr, "https://host/", "Unknown"},
        {nullptr, "https://host", "Unknown"},
        {"attachment; filename=report.pdf", "https://host/x", "report.pdf"},
        {"attachment; FILENAME = \"a \\\"quoted\\\"; name.gif\" ; size=3", "https://host/x", "a \"quoted\"; name.gif"},
        {"inline; filename=\"old.jpg\"; filename*=UTF-8''%C3%A9t%C3%A9.jpg", "https://host/x", "été.jpg"},
        {"inline; filename*=utf-8'en'new.png; filename=old.png", "https://host/x", "new.png"},
        {"inline; filename*=ISO-8859-1''a.png; filename=b.png", "https://host/x", "b.png"},
        {"inline; filename*=UTF-8''%FF.png", "https://host/x.bin", "x.bin"},
        {"inline; filename=\"unterminated.png", "https://host/x.bin", "x.bin"},
        {"inline; filename=", "https://host/x.bin", "x.bin"},
        {"inline; filename", "https://host/x.bin", "x.bin"},
        {"attachment", "https://host/x.bin", "x.bin"},
        {"attachment; filename=../../x.sh/..", "https://host/x", "../../x.sh/.."},
        {";;;=;=\"\\", "https://host/x.bin", "x.bin"},
    };
    for (const auto& c : cases) {
        foundation::HTTPHeaderFields fields;
        if (c.disposition) fields.set("content-disposition", c.disposition);
        foundation::HTTPURLResponse response(foundation::URL::fromString(c.url), 200, fields);
        EXPECT_EQ(response.suggestedFilename(), c.name) << (c.disposition ? c.disposition : "(none)");
    }
    EXPECT_EQ(foundation::URLResponse(std::nullopt).suggestedFilename(), "Unknown");
    // The length is passed because the percent-decoded name holds a NUL, at which a plain literal
    // would end: 1 + 1 + 3 = 5.
    EXPECT_EQ(foundation::contentDispositionFilename("attachment; filename*=UTF-8''a%00.sh"), std::string("a\0.sh", 5));
}

}  // namespace
}  // namespace vedtest
