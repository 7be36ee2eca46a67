#pragma once
// DAVSequenceTimestampsCache: the times at which the sequence filters of one audience
// evaluated true while one bundle's events are evaluated, kept per filter ID (times in
// seconds since 1970, in the order they came) and turned into the result's
// SequenceFilterResultTimestamp messages.
//
// - initWithAudienceID: no object without an ID.
// - addEventFilterTimestamp: appends an event filter's time, unless the filter's last
//   time falls in the same whole second (both cut toward zero): true evaluations within
//   one second count once. A time earlier than the last is reported (42000, level 4) and
//   appended all the same.
// - setUserPropertyTimestamp: a property filter keeps only its latest time; a time earlier
//   than the one it replaces is reported (42001, level 4) and kept all the same.
// - Without a filter ID both change nothing, and sequenceTimestampsForFilterID answers
//   nothing.
// - sequenceFilterResultTimestamps: one message per filter, by ascending filter ID, with
//   its times sorted ascending as whole seconds (cut toward zero, saturating at the int64
//   limits, NaN as 0); wholeSecondTimestamps the same as plain values.
// Not thread-safe: one evaluation pass uses it, on the measurement worker queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"

class DAVSequenceTimestampsCache {
public:
    static std::shared_ptr<DAVSequenceTimestampsCache> initWithAudienceID(std::optional<int32_t> audienceID);

    void addEventFilterTimestamp(double timestamp, std::optional<int32_t> filterID);
    void setUserPropertyTimestamp(double timestamp, std::optional<int32_t> filterID);
    std::vector<std::shared_ptr<DAVPBSequenceFilterResultTimestamp>> sequenceFilterResultTimestamps() const;
    std::vector<std::pair<int32_t, std::vector<int64_t>>> wholeSecondTimestamps() const;
    std::optional<std::vector<double>> sequenceTimestampsForFilterID(std::optional<int32_t> filterID) const;
    int32_t audienceID() const { return audienceID_; }

    explicit DAVSequenceTimestampsCache(int32_t audienceID) : audienceID_(audienceID) {}

private:
    const int32_t audienceID_;
    // Never holds an empty list.
    std::map<int32_t, std::vector<double>> allSequenceTimestampsByFilterID_;
};
