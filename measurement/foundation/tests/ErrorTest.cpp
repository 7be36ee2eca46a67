/*
 * Checks how measurement errors are built, how the DAVAssert helpers report a failed check through
 * an optional out-parameter, and how the contexts carried by several errors are joined into one
 * string.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "measurement/foundation/DAVError.h"

namespace vedtest::measurement {
namespace {

// Wraps the error as an object value so that it can sit in an Array beside plain values.
foundation::Value errorContext(const std::string& domain, const std::string& context) {
    foundation::Error error(domain, 3, {{kDAVMonitorContextKey, foundation::Value(context)}});
    return foundation::Value::object(std::make_shared<foundation::Error>(error));
}

TEST(MeasurementErrorTest, ErrorsHoldOnlyTheirNonEmptyDescriptionAndContext) {
    foundation::Error bare = dav_errorWithCode(2, "");
    EXPECT_EQ(bare.domain, kDAVErrorDomain);
    EXPECT_EQ(bare.code, 2);
    EXPECT_TRUE(bare.userInfo.empty());

    foundation::Error full = dav_errorWithCode(3, "Failed", "insert,5,A,3");
    EXPECT_EQ(full.userInfo.at(foundation::NSLocalizedDescriptionKey), foundation::Value("Failed"));
    EXPECT_EQ(full.userInfo.at(kDAVMonitorContextKey), foundation::Value("insert,5,A,3"));
}

TEST(MeasurementErrorTest, ChecksFillTheErrorOnlyWhenTheyFail) {
    foundation::Error error(kDAVErrorDomain, 99);
    // A check that passes must not write to the error, so the code 99 set above has to survive all
    // three calls.
    EXPECT_TRUE(DAVAssertNotZero(int64_t(std::string("a").size()), &error, 1, "empty"));
    EXPECT_EQ(error.code, 99);  // untouched
    EXPECT_TRUE(DAVAssertNotNil(std::make_shared<int>(1), &error, 1, "nil"));
    EXPECT_TRUE(DAVAssertNotNull(&error, &error, 1, "null"));
    EXPECT_EQ(error.code, 99);

    EXPECT_FALSE(DAVAssertNotZero(int64_t(std::string().size()), &error, 1, "Received empty table name"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription(), "Received empty table name");
    EXPECT_FALSE(DAVAssertNotNil(std::optional<int>(), &error, 2, "nil"));
    EXPECT_EQ(error.code, 2);
    EXPECT_FALSE(DAVAssertNotNull(nullptr, &error, 3, "null"));
    EXPECT_EQ(error.code, 3);
    // The out-parameter may be null: the check still returns its result and there is just nothing
    // to fill.
    EXPECT_FALSE(DAVAssertTrue(false, nullptr, 1, "no out-parameter"));
    DAVSetError(nullptr, 1, "nothing happens");
}

// Of the five entries, the text, the error of another domain and the one with an empty context are
// skipped. None of them leaves a stray comma, so "a", "" and "c" give "a,c".
TEST(MeasurementErrorTest, MonitorContextStringCollectsContextsOfMeasurementErrorsOnly) {
    foundation::Array objects{errorContext(kDAVErrorDomain, "a"), foundation::Value("x"),
                              errorContext("other.domain", "b"), errorContext(kDAVErrorDomain, ""),
                              errorContext(kDAVErrorDomain, "c")};
    EXPECT_EQ(DAVMonitorContextString(objects), "a,c");
    EXPECT_EQ(DAVMonitorContextString({foundation::Value("x"), foundation::Value(7)}), "");
    EXPECT_EQ(DAVMonitorContextString({}), "");
}

}  // namespace
}  // namespace vedtest::measurement
