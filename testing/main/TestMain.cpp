// The main of every module's test program: GoogleTest's own, with standard output
// unbuffered, so that when ctest ends a case at its time limit, the log holds everything the
// case printed up to that point.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
