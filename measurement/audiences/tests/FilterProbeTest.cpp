// measurement-probe filter: the predicate over lines of encoded filters and values, its
// reports on standard error.

#include <gtest/gtest.h>

#include <fstream>

#include "measurement/audiences/tests/FilterMessages.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/Text.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {
namespace {

class FilterProbeTest : public MeasurementFixture {};

// The probe reads a filter as the hex digits of its encoded message.
std::string hex(const std::shared_ptr<DAVPBFilter>& message) { return foundation::hexString(*message->protoBuffer()); }

// Seven input lines must give seven answers in the same order, where "none" stands for a filter
// that could not be evaluated.
TEST_F(FilterProbeTest, AnswersEachLine) {
    const std::string folder = temporaryPath();
    const std::string above41 = hex(filter({.number = numberFilter(kGreaterThan, "41")}));
    const std::string suffix = hex(filter({.string = stringFilter(kSuffix, "ING")}));
    {
        // The inner scope closes the file, so its lines are on disk before the program starts.
        std::ofstream input(folder + "/in.txt");
        input << above41 << " int 42\n"
              << above41 << " double 41\n"
              << above41 << " string 41.5\n"
              << above41 << " double nan\n"
              << suffix << " string Testing\n"
              << suffix << " string ing \n"
              << " int 1\n";  // an empty Filter
    }
    Program program({VED_MEASUREMENT_PROBE, "filter"}, {{"VED_CONTAINER", containerPath()}}, folder + "/in.txt",
                    folder + "/out.txt", folder + "/err.txt");
    EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(folder + "/err.txt");
    // 41 is not greater than 41, and the string 41.5 is read as a number. "ing " ends in a space,
    // so the suffix ING does not match although case is ignored.
    EXPECT_EQ(contentsOf(folder + "/out.txt"), "true\nfalse\ntrue\nnone\ntrue\nfalse\nnone\n");
    const std::string errors = contentsOf(folder + "/err.txt");
    // The NaN line accounts for the first code and the empty filter for the second.
    EXPECT_NE(errors.find("I-ZUD007002"), std::string::npos) << errors;
    EXPECT_NE(errors.find("I-ZUD007000"), std::string::npos) << errors;
}

// "zz" is not hexadecimal. The program must exit with 2 and name the line at fault.
TEST_F(FilterProbeTest, RefusesALineOfAnotherForm) {
    const std::string folder = temporaryPath();
    // The temporary stream is closed at the end of this statement, before the program opens the
    // file.
    std::ofstream(folder + "/in.txt") << "zz int 1\n";
    Program program({VED_MEASUREMENT_PROBE, "filter"}, {{"VED_CONTAINER", containerPath()}}, folder + "/in.txt",
                    folder + "/out.txt", folder + "/err.txt");
    EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 2);
    EXPECT_NE(contentsOf(folder + "/err.txt").find("line 1"), std::string::npos);
}

}  // namespace
}  // namespace vedtest::measurement
