/*
 * Checks a string encoder that works with alphabets whose size is a power of two, so each symbol
 * carries a whole number of bits. Known vectors fix the Base64url, Base32 and Base16 output, round
 * trips cover the sizes from 2 to 128, and malformed text or alphabets must give an empty result.
 */
#include <gtest/gtest.h>

#include <random>

#include "Vediriri/InstanceID/VIVUrudorodIZStringEncoding.h"
#include "testing/Bytes.h"

namespace {

using foundation::Data;

using vedtest::bytes;

// Sets padding on every call, so no case depends on the encoder's default.
std::shared_ptr<VIVUrudorodIZStringEncoding> base64url(bool pad) {
    auto encoding = VIVUrudorodIZStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding->setDoPad(pad);
    return encoding;
}

TEST(StringEncodingTest, Base64urlEncodesAsTheRFCDoes) {
    EXPECT_EQ(base64url(false)->encode({0x70, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), "cAECAwQFBgc");
    EXPECT_EQ(base64url(true)->encode({0x70, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), "cAECAwQFBgc=");
    EXPECT_EQ(base64url(true)->encode({}), "");
    // The 24 bits split into 62, 63, 62, 63, the two values for which the web-safe alphabet
    // differs from plain Base64.
    EXPECT_EQ(base64url(true)->encode({0xfb, 0xff, 0xbf}), "-_-_");  // the two web-safe symbols

    const std::pair<const char*, const char*> vectors[] = {{"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"},       {"foob", "Zm9vYg=="},
                                                           {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64url(true)->encode(bytes(plain)), encoded) << plain;
        // The unpadded form is the vector cut at its first equals sign. Where there is none, find
        // returns npos and substr keeps the whole string.
        EXPECT_EQ(base64url(false)->encode(bytes(plain)),
                  std::string(encoded).substr(0, std::string(encoded).find('=')));
        EXPECT_EQ(base64url(true)->decode(encoded), bytes(plain)) << encoded;
    }
}

TEST(StringEncodingTest, DecodingAcceptsOptionalPaddingAndRefusesAnythingElse) {
    // Two symbols carry 12 bits: 8 make the byte 0x41 and the 4 left over are zero.
    EXPECT_EQ(base64url(false)->decode("QQ"), Data{0x41});
    EXPECT_EQ(base64url(false)->decode("QQ=="), Data{0x41});
    EXPECT_EQ(base64url(true)->decode("QQ="), Data{0x41});
    EXPECT_EQ(base64url(true)->decode(""), Data{});
    // R ends in a 1 bit, so QR leaves nonzero bits over. The others have a symbol after padding,
    // the plain Base64 symbols + and /, a space, and bytes outside ASCII.
    for (const char* bad : {"QR", "QQ=Q", "Zm+v", "Zm/v", "Zm9 v", "Zm9\xc3\xa9"}) {
        EXPECT_FALSE(base64url(true)->decode(bad)) << bad;
    }
}

TEST(StringEncodingTest, OtherPowerOfTwoAlphabetsFollowTheRFCAndRoundTrip) {
    auto base32 = VIVUrudorodIZStringEncoding::stringEncodingWithString("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    ASSERT_TRUE(base32);
    base32->setPaddingChar('=');
    base32->setDoPad(true);
    // 48 bits need ten 5-bit symbols, and six padding characters fill the second group of eight.
    EXPECT_EQ(base32->encode(bytes("foobar")), "MZXW6YTBOI======");
    EXPECT_EQ(base32->decode("MZXW6YTBOI======"), bytes("foobar"));
    auto base16 = VIVUrudorodIZStringEncoding::stringEncodingWithString("0123456789ABCDEF");
    EXPECT_EQ(base16->encode(bytes("foobar")), "666F6F626172");
    EXPECT_EQ(base16->description().rfind("<Base16 StringEncoder: ", 0), 0u) << base16->description();

    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string ascii;
    for (int c = 0; c < 128; ++c) ascii.push_back(char(c));
    // Covers 1 to 7 bits per symbol, including widths such as 3, 5 and 7 that do not divide a byte
    // evenly.
    for (size_t base = 2; base <= 128; base *= 2) {
        auto encoding = VIVUrudorodIZStringEncoding::stringEncodingWithString(ascii.substr(0, base));
        ASSERT_TRUE(encoding) << base;
        for (size_t length : {1u, 2u, 3u, 7u, 20u}) {
            Data data(length);
            for (auto& byte : data) byte = uint8_t(random());
            auto text = encoding->encode(data);
            ASSERT_TRUE(text);
            EXPECT_EQ(encoding->decode(*text), data) << "base " << base << ", " << length << " bytes";
        }
    }
}

TEST(StringEncodingTest, RefusesAlphabetsThatAreNotAPowerOfTwoOfDistinctASCII) {
    // In order: three symbols, a single symbol that carries no bits, 256 copies of one character,
    // a repeated A among four, and four bytes of which two are not ASCII.
    for (std::string alphabet : {std::string("ABC"), std::string("A"), std::string(256, 'A'), std::string("ABCA"),
                                 std::string("AB\xc3\xa9")}) {
        EXPECT_FALSE(VIVUrudorodIZStringEncoding::stringEncodingWithString(alphabet)) << alphabet.size();
    }
}

}  // namespace
