#pragma once
// The fixture of the measurement foundation's tests: a fresh app container, main bundle
// and virtual clock (AppFixture), the foundation's and the utility logger's process state
// reset around each test, the platform's failure switches off, and every logger line
// captured.

#include <string>
#include <vector>

#include "measurement/foundation/Testing.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/RunLoop.h"
#include "platform/utilities/Logger.h"
#include "platform/utilities/Testing.h"
#include "testing/AppFixture.h"

namespace vedtest::measurement {

class MeasurementFixture : public testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        resetProcessState();
    }
    void TearDown() override {
        AppFixture::TearDown();
        resetProcessState();
    }

    // Lets queued work (the monitor's queue, delayed synchronises that are due) finish.
    static void settle() { foundation::RunLoop::main().runFor(0); }
    // Moves virtual time on, running what becomes due.
    static void wait(double seconds) { foundation::RunLoop::main().runFor(seconds); }

    size_t logged(const std::string& code) const { return log_.entriesWithCode(code).size(); }

    utilities::LoggerCapture log_;

private:
    static void resetProcessState() {
        measurement_foundation::resetForTesting();
        utilities::resetForTesting();
        foundation::PreferencesFile::setWritesFailForTesting(false);
        foundation::FileManager::setBackupExclusionFailsForTesting(false);
    }
};

}  // namespace vedtest::measurement
