// Digests, query strings and UTF-32 lengths.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/foundation/DAVUTF32.h"
#include "platform/foundation/Text.h"

namespace vedtest::measurement {
namespace {

// Checks the digest, query-string and UTF-32 helpers against fixed expected values, malformed
// input included. The byte-based digest calls get their input through bytesOf, which views a
// text's characters without copying, so the text must outlive the span, as the literals here do.
// Input that is not valid UTF-8 is answered with a missing value, an empty value or a zero length,
// depending on the helper.
std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(DigestTest, FingerprintsAndHexDigests) {
    // The last eight bytes of the digest, d6963f7d28e17f72, read as a signed number; the top bit
    // is set, hence the minus sign.
    EXPECT_EQ(dav_64LSBMD5(bytesOf("abc")), -2984127896297046158);
    EXPECT_EQ(dav_MD5Data(bytesOf("abc")).size(), 16u);
    const uint8_t three[] = {1, 2, 3};
    const uint8_t allOnes[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t ten[] = {9, 9, 0, 0, 0, 0, 0, 0, 0, 1};
    // The bytes are read big-endian and a short input fills the low end: 1 * 65536 + 2 * 256 + 3 =
    // 66051.
    EXPECT_EQ(dav_64LeastSignificantBits(three), 66051);
    EXPECT_EQ(dav_64LeastSignificantBits(allOnes), -1);
    EXPECT_EQ(dav_64LeastSignificantBits(ten), 1) << "only the last eight bytes";
    EXPECT_EQ(dav_64LeastSignificantBits({}), 0);
    EXPECT_EQ(dav_MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(dav_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(dav_MD5String("\xff"), std::nullopt);
}

TEST(QueryStringTest, Encoding) {
    EXPECT_EQ(dav_queryString({{"a", foundation::Value("b c")}}), "a=b%20c");
    // Pairs come out in key order, not in the order written here.
    EXPECT_EQ(dav_queryString({{"b", foundation::Value(2)}, {"a", foundation::Value("x&y=z")}}), "a=x&y=z&b=2");
    EXPECT_EQ(dav_queryString({}), "");
    EXPECT_EQ(DAVNetworkURLEncode(foundation::Value(" \"<%\u00e9")), "%20%22%3C%25%C3%A9");
    EXPECT_EQ(DAVNetworkURLEncode(foundation::Value("aZ09!#$&'()*+,-./:;=?@_~")), "aZ09!#$&'()*+,-./:;=?@_~");
    EXPECT_EQ(DAVNetworkURLEncode(foundation::Value("[]{}|\\^`")), "%5B%5D%7B%7D%7C%5C%5E%60");
}

TEST(QueryStringTest, Parsing) {
    struct Case {
        const char* query;
        foundation::Dictionary expected;
    };
    // A repeated key keeps its first value, a pair splits at its first "=", and empty pieces
    // between "&" are skipped. A value that cannot be decoded becomes an empty text, but its key
    // stays.
    const Case cases[] = {
        {"a=1&b=2&a=3", {{"a", foundation::Value("1")}, {"b", foundation::Value("2")}}},
        {"flag", {{"flag", foundation::Value("")}}},
        {"a=b=c", {{"a", foundation::Value("b=c")}}},
        {"a+b=c%20d", {{"a b", foundation::Value("c d")}}},
        {"a=%FF", {{"a", foundation::Value("")}}},
        {"a=%2", {{"a", foundation::Value("")}}},
        {"&&a=%C3%A9&", {{"a", foundation::Value("\u00e9")}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundation::Value(dav_dictionaryWithHttpArgumentsString(c.query)), foundation::Value(c.expected))
            << c.query;
    }
    // A "+" has to become a space before the percent escapes are decoded; otherwise the "+" that
    // %2B yields would turn into a space too.
    EXPECT_EQ(dav_stringByUnescapingFromURLArgument("100%25+sure"), "100% sure");
    EXPECT_EQ(dav_stringByUnescapingFromURLArgument("1%2B1+is+2"), "1+1 is 2");  // an escaped "+" stays one
    EXPECT_EQ(dav_stringByUnescapingFromURLArgument("%zz"), std::nullopt);
    EXPECT_EQ(dav_stringByUnescapingFromURLArgument("%C3"), std::nullopt);  // not UTF-8
}

TEST(UTF32Test, LengthsAndBytes) {
    const std::string outsideBMP = "\U0001F600";
    EXPECT_EQ(dav_UTF32Length(outsideBMP), 1u);
    EXPECT_EQ(foundation::utf16Length(outsideBMP), 2u);
    EXPECT_EQ(dav_UTF32Length("a\u00e9\U0001F600"), 3u);
    EXPECT_EQ(dav_UTF32Length("\xff"), 0u);

    std::array<uint8_t, 6> buffer{};
    // The filler makes bytes that were not written recognisable.
    buffer.fill(0xAA);
    // Four bytes hold one character: 0x1F600 is stored little-endian as 00 F6 01 00, and the rest
    // is dropped.
    dav_getUTF32Bytes("\U0001F600bc", std::span(buffer).first(4));
    EXPECT_EQ(buffer, (std::array<uint8_t, 6>{0x00, 0xF6, 0x01, 0x00, 0xAA, 0xAA}));
    buffer.fill(0xAA);
    dav_getUTF32Bytes("ab", std::span(buffer));
    EXPECT_EQ(buffer, (std::array<uint8_t, 6>{'a', 0, 0, 0, 0xAA, 0xAA})) << "whole characters only";
}

}  // namespace
}  // namespace vedtest::measurement
