#pragma once
// The measurement monitor's reports, silent ones included, recorded while the object lives
// (the monitor's report observer seam). Make it after the fixture's resets, which clear the
// seam.

#include <cstdint>
#include <vector>

#include "measurement/foundation/DAVMonitor.h"
#include "platform/dispatch/Mutex.h"

namespace vedtest::measurement {

class MonitorReports {
public:
    struct Report {
        int64_t level;
        int64_t code;
        foundation::Array contexts;
    };

    MonitorReports()
        : override_(DAVMonitor::reportObserverForTesting(),
                    [this](int64_t level, int64_t code, const foundation::Array& contexts) {
                        dispatch::MutexLock lock(mutex_);
                        reports_.push_back({level, code, contexts});
                    }) {}

    // The reports with codes in [from, to], in order.
    std::vector<Report> inRange(int64_t from, int64_t to) const {
        dispatch::MutexLock lock(mutex_);
        std::vector<Report> found;
        for (const auto& report : reports_) {
            if (report.code >= from && report.code <= to) found.push_back(report);
        }
        return found;
    }
    // The codes in [from, to], in order.
    std::vector<int64_t> codes(int64_t from, int64_t to) const {
        std::vector<int64_t> found;
        for (const auto& report : inRange(from, to)) found.push_back(report.code);
        return found;
    }
    void clear() {
        dispatch::MutexLock lock(mutex_);
        reports_.clear();
    }

private:
    mutable dispatch::Mutex mutex_;
    std::vector<Report> reports_ GUARDED_BY(mutex_);
    foundation::ScopedOverride<DAVMonitor::ReportObserver> override_;
};

}  // namespace vedtest::measurement
