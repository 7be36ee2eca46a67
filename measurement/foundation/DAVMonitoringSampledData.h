#pragma once
// DAVMonitoringSampledData: the health record, a reservoir of size one over the
// monitorable reports since the record was started: exactly one of them is kept, each
// with the same chance, with the number of reports.
//
// A record is the array [encoded context (string), population (32-bit number), monitoring
// key (string), start time (date)]; any other stored form counts as no record.
// The first report starts a record [context, 1, key, now]; each later one raises the
// population to n (at most 2,147,483,647) and replaces the kept key and context when a
// uniform draw in [0, n) is 0 (foundation::randomUniform). The start time never changes.
// Time comes from the installed clock. Not thread-safe: the monitor uses it under its lock.

#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/time/Date.h"

class DAVMonitoringSampledData {
public:
    // A record when the array is a valid one, else none (initWithArray:).
    explicit DAVMonitoringSampledData(const std::optional<foundation::Value>& array);

    void insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext);
    // See DAVMonitor::monitoringDataForDispatchWithSamplePeriod; a non-empty answer
    // discards the record.
    std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                         double lastSampledTimestamp);
    const std::optional<foundation::Array>& sampledData() const { return sampledData_; }

    static bool isValidUserDefaultsArrayEntry(const foundation::Value& value);
    // "<population>:<key>:<context>", or "<population>:<key>" for an empty context.
    static std::string monitoringURLParamWithKey(const std::string& key, int32_t population,
                                                 const std::string& context);
    static foundation::Array sampledDataEntryWithKey(const std::string& key, foundation::Date timestamp,
                                                     const std::string& context, int32_t population);

private:
    std::optional<foundation::Array> sampledData_;
};
