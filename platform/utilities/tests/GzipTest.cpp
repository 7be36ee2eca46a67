// gzip of data: round trips, files the gzip program reads, and inputs that must fail.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "platform/utilities/Gzip.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::utilities_tests {
namespace {

using foundation::Data;
using namespace utilities;

// The fixed seed makes each call start the same sequence, so a failure repeats with the same
// bytes. The cast keeps the low 8 bits of each 32-bit number.
Data randomBytes(size_t size) {
    std::mt19937 random(11);
    Data bytes(size);
    for (auto& byte : bytes) byte = uint8_t(random());
    return bytes;
}

class GzipTest : public AppFixture {};

TEST_F(GzipTest, DataRoundTripsAndTheGzipProgramReadsIt) {
    for (size_t size : {size_t(1), size_t(1000000)}) {
        SCOPED_TRACE(size);
        const Data original = randomBytes(size);
        foundation::Error error;
        const Data gzipped = gul_dataByGzippingData(original, &error);
        ASSERT_FALSE(gzipped.empty()) << error.description();
        EXPECT_EQ(gul_dataByInflatingGzippedData(gzipped, &error), original);

        const std::string file = temporaryPath() + "/data.gz";
        const std::string plain = temporaryPath() + "/data";
        // The unnamed stream closes at the end of the statement, so the bytes are on file before
        // the shell program below opens it.
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(gzipped.data()), gzipped.size());
        std::ofstream(plain, std::ios::binary).write(reinterpret_cast<const char*>(original.data()), original.size());
        const std::string output = temporaryPath() + "/gzip.out";
        // With `sh -c`, the first argument after the script is `$0`, so `file` is `$0` and `plain`
        // is `$1`. The pipeline's exit status is that of `cmp`, which is why `gzip -t` runs first
        // on its own: its failure ends the script with a nonzero status.
        Program program({"/bin/sh", "-c", "gzip -t \"$0\" && gzip -dc \"$0\" | cmp - \"$1\"", file, plain}, {},
                        "/dev/null", output, output);
        EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output);
    }
}

TEST_F(GzipTest, BadInputFailsWithAnError) {
    const Data gzipped = gul_dataByGzippingData(randomBytes(5000), nullptr);
    Data trailing = gzipped;
    trailing.push_back(0);
    // Each row fails in its own way. The last one inflates to 17 << 20 = 17,825,792 bytes, which
    // must stay above kVZUMaximumInflatedSize for its code to be the one reported.
    const struct {
        const char* what;
        Data input;
        long code;
    } cases[] = {
        {"garbage", randomBytes(300), kVZUGzipErrorZlib},
        {"cut short", Data(gzipped.begin(), gzipped.begin() + gzipped.size() / 2), kVZUGzipErrorDataRemaining},
        {"bytes after the end", trailing, kVZUGzipErrorDataRemaining},
        {"17 MiB of zeros", gul_dataByGzippingData(Data(17u << 20, 0), nullptr), kVZUGzipErrorOutputTooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foundation::Error error;
        EXPECT_TRUE(gul_dataByInflatingGzippedData(c.input, &error).empty());
        EXPECT_EQ(error.domain, kVZUGzipErrorDomain);
        EXPECT_EQ(error.code, c.code);
    }
    // Exactly the limit must pass, so the bound is inclusive. Both calls also take a null error
    // pointer.
    EXPECT_EQ(gul_dataByInflatingGzippedData(gul_dataByGzippingData(Data(kVZUMaximumInflatedSize, 7), nullptr), nullptr)
                  .size(),
              kVZUMaximumInflatedSize)
        << "the limit itself inflates";
}

}  // namespace
}  // namespace vedtest::utilities_tests
