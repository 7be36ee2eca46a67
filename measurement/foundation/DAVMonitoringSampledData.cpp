/*
 * Keeps one reported key and context out of a stream of reports and turns it into the text for
 * dispatch. The constructor adopts a stored array, each report starts or updates the record, and a
 * successful dispatch formats the record and drops it, so that the next report starts again at
 * population 1. All of them work on sampledData_, whose shape is checked before its elements are
 * read, because the element accessors are dereferenced without further tests.
 */
#include "measurement/foundation/DAVMonitoringSampledData.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/foundation/Format.h"
#include "platform/foundation/RandomNumber.h"
#include "platform/time/Clock.h"

namespace {

// These positions are the stored layout and must agree with the order in sampledDataEntryWithKey.
// Context and key are both strings, so exchanging them would still pass the validity check and
// misread records saved earlier.
enum RecordIndex : size_t { kContextIndex = 0, kPopulationIndex = 1, kKeyIndex = 2, kTimestampIndex = 3 };
constexpr size_t kRecordSize = 4;
constexpr int64_t kMaximumPopulation = INT32_MAX;
constexpr const char kNoRecordSamplingString[] = "0:";

double now() { return foundation::Clock::current()->now(); }

}  // namespace

DAVMonitoringSampledData::DAVMonitoringSampledData(const std::optional<foundation::Value>& array) {
    if (array && isValidUserDefaultsArrayEntry(*array)) sampledData_ = *array->array();
}

bool DAVMonitoringSampledData::isValidUserDefaultsArrayEntry(const foundation::Value& value) {
    const foundation::Array* array = value.array();
    // The size test comes before the indexing and short-circuits it, so a shorter array is refused
    // without reading past its end.
    return array && array->size() == kRecordSize && (*array)[kContextIndex].isString() &&
           (*array)[kPopulationIndex].isNumber() && (*array)[kKeyIndex].isString() &&
           (*array)[kTimestampIndex].isDate();
}

void DAVMonitoringSampledData::insertOrUpdateSampledDataWithKey(const std::string& key,
                                                                const std::string& encodedContext) {
    if (!sampledData_ || !isValidUserDefaultsArrayEntry(foundation::Value(*sampledData_))) {
        sampledData_ = sampledDataEntryWithKey(key, foundation::Date(now()), encodedContext, 1);
        return;
    }
    auto& record = *sampledData_;
    // In 64 bits and within [1, 2^31 - 1]: a stored number out of range, or 2^31 reports,
    // must not make the draw's bound undefined.
    int64_t population = std::clamp<int64_t>(record[kPopulationIndex].longLongValue(), 0, kMaximumPopulation);
    // A stored -5 is first raised to 0 and gives n = 1, whose draw is certain to be 0; a
    // population already at the maximum stays there.
    int64_t n = std::clamp<int64_t>(population + 1, 1, kMaximumPopulation);
    record[kPopulationIndex] = foundation::Value(int32_t(n));
    // With n = 4 the new report is taken with chance 1/4. Each of the three earlier ones had 1/3
    // and survives with 3/4, which is again 1/4.
    if (foundation::randomUniform(uint32_t(n)) == 0) {
        record[kKeyIndex] = foundation::Value(key);
        record[kContextIndex] = foundation::Value(encodedContext);
    }
}

std::optional<std::string> DAVMonitoringSampledData::monitoringDataForDispatchWithSamplePeriod(
    double samplePeriod, double lastSampledTimestamp) {
    const double current = now();
    if (sampledData_ && isValidUserDefaultsArrayEntry(foundation::Value(*sampledData_))) {
        const auto& record = *sampledData_;
        // The comparison is strict: a record started at 100 with a period of 60 is held back at
        // 160 and given out at 161.
        if (!(record[kTimestampIndex].date()->timeIntervalSince1970() < current - samplePeriod)) return std::nullopt;
        std::string sampling = monitoringURLParamWithKey(
            *record[kKeyIndex].string(), record[kPopulationIndex].intValue(), *record[kContextIndex].string());
        // The record reference points into sampledData_, so the text has to be built before this
        // reset.
        sampledData_.reset();
        return sampling;
    }
    // Without a record, "0:" reports that nothing happened, but only if an earlier sampling time
    // is known. The absolute difference lets a timestamp ahead of the clock count as well once it
    // is more than a period away.
    if (lastSampledTimestamp > 0 && std::fabs(lastSampledTimestamp - current) > samplePeriod) {
        return std::string(kNoRecordSamplingString);
    }
    return std::nullopt;
}

std::string DAVMonitoringSampledData::monitoringURLParamWithKey(const std::string& key, int32_t population,
                                                                const std::string& context) {
    if (context.empty()) return foundation::format("%d:%@", population, key);
    return foundation::format("%d:%@:%@", population, key, context);
}

foundation::Array DAVMonitoringSampledData::sampledDataEntryWithKey(const std::string& key, foundation::Date timestamp,
                                                                    const std::string& context, int32_t population) {
    return {foundation::Value(context), foundation::Value(population), foundation::Value(key),
            foundation::Value(timestamp)};
}
