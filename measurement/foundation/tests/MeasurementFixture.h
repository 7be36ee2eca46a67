#pragma once
// The fixture of the measurement foundation's tests: a fresh app container, main bundle
// and virtual clock, every module's process state reset around each test (AppFixture),
// and every logger line captured.

#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/RunLoop.h"
#include "platform/utilities/Logger.h"
#include "testing/AppFixture.h"

namespace vedtest::measurement {

class MeasurementFixture : public AppFixture {
protected:
    // Lets queued work (the monitor's queue, delayed synchronises that are due) finish.
    static void settle() { foundation::RunLoop::main().runFor(0); }
    // Moves virtual time on, running what becomes due.
    static void wait(double seconds) { foundation::RunLoop::main().runFor(seconds); }

    size_t logged(const std::string& code) const { return log_.entriesWithCode(code).size(); }

    utilities::LoggerCapture log_;
};

}  // namespace vedtest::measurement
