/*
 * Holds the MD5, SHA-1 and SHA-256 functions against known answers, and checks the random byte
 * source for size and variation. One table serves both digest forms: the direct hexadecimal text,
 * and raw bytes turned into text afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Digest.h"
#include "platform/foundation/SecureRandom.h"
#include "platform/foundation/Text.h"

namespace {

using foundation::DigestAlgorithm;

struct Vector {
    DigestAlgorithm algorithm;
    std::string input;
    std::string hex;
};

TEST(Digest, KnownVectors) {
    // A million bytes fill 15,625 blocks of 64, so this input depends on the state carried from
    // block to block.
    const std::string million(1000000, 'a');
    const Vector vectors[] = {
        {DigestAlgorithm::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
        {DigestAlgorithm::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {DigestAlgorithm::MD5, "The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        {DigestAlgorithm::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {DigestAlgorithm::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {DigestAlgorithm::SHA1, million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {DigestAlgorithm::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const auto& v : vectors) {
        // The cut keeps the million-byte input out of a failure message.
        SCOPED_TRACE(v.input.substr(0, 40));
        EXPECT_EQ(foundation::hexDigest(v.algorithm, v.input), v.hex);
        foundation::Data bytes(v.input.begin(), v.input.end());
        foundation::Data raw = foundation::digest(v.algorithm, bytes);
        EXPECT_EQ(raw.size() * 2, v.hex.size());
        EXPECT_EQ(foundation::hexString(raw), v.hex);
    }
}

TEST(Digest, BinaryInputWithZeroBytes) {
    // The explicit length is needed: a view made from the literal alone would stop at the first
    // zero byte and be empty.
    EXPECT_EQ(foundation::hexDigest(DigestAlgorithm::MD5, std::string_view("\0\0", 2)),
              "c4103f122d27677c9db144cae1394a66");
}

TEST(SecureRandom, GivesTheRequestedCountOfUnpredictableBytes) {
    auto first = foundation::secureRandomBytes(32);
    auto second = foundation::secureRandomBytes(32);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 32u);
    // Two honest draws of 32 bytes match with a chance of 1 in 2^256.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(foundation::secureRandomBytes(0)->size(), 0u);
}

}  // namespace
