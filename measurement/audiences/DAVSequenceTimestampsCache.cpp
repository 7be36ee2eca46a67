/*
 * Collects raw times in one map ordered by filter ID and gives them out either raw or as whole
 * seconds. The event writer appends to a filter's list, while the property writer replaces it with
 * a single time. For the results, wholeSecondTimestamps cuts and sorts copies and
 * sequenceFilterResultTimestamps wraps those in messages. Nothing here locks the map, so writers
 * and readers must not overlap.
 */
#include "measurement/audiences/DAVSequenceTimestampsCache.h"

#include <algorithm>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"

std::shared_ptr<DAVSequenceTimestampsCache> DAVSequenceTimestampsCache::initWithAudienceID(
    std::optional<int32_t> audienceID) {
    if (!audienceID) return nullptr;
    return std::make_shared<DAVSequenceTimestampsCache>(*audienceID);
}

void DAVSequenceTimestampsCache::addEventFilterTimestamp(double timestamp, std::optional<int32_t> filterID) {
    if (!filterID) return;
    // Indexing creates an empty list for a new filter. The early return below needs a non-empty
    // list, so a new one gets its first time before the call ends.
    auto& timestamps = allSequenceTimestampsByFilterID_[*filterID];
    if (!timestamps.empty() && timestamp < timestamps.back()) {
        DAVMeasurementMonitor()->logWithLevel(4, 42000,
                                              "Adding a sequence timestamp less than the last added timestamp");
    }
    // Only the last time is compared. After 10.2 and 12.0, a late 10.9 is reported and appended,
    // so second 10 is listed twice; 10.2 straight after 10.9 is reported but not appended.
    if (!timestamps.empty() && DAVTruncatedInt64(timestamps.back()) == DAVTruncatedInt64(timestamp)) return;
    timestamps.push_back(timestamp);
}

void DAVSequenceTimestampsCache::setUserPropertyTimestamp(double timestamp, std::optional<int32_t> filterID) {
    if (!filterID) return;
    auto& timestamps = allSequenceTimestampsByFilterID_[*filterID];
    if (!timestamps.empty() && timestamp < timestamps.back()) {
        DAVMeasurementMonitor()->logWithLevel(4, 42001,
                                              "Setting a sequence timestamp less than the last set timestamp");
    }
    // Replaces the whole list, including times that addEventFilterTimestamp stored under the same
    // ID.
    timestamps.assign(1, timestamp);
}

std::vector<std::pair<int32_t, std::vector<int64_t>>> DAVSequenceTimestampsCache::wholeSecondTimestamps() const {
    std::vector<std::pair<int32_t, std::vector<int64_t>>> entries;
    for (const auto& [filterID, timestamps] : allSequenceTimestampsByFilterID_) {
        // Cutting to whole seconds keeps the order, and unlike doubles (NaN) the seconds sort safely.
        std::vector<int64_t> seconds;
        for (double timestamp : timestamps) seconds.push_back(DAVTruncatedInt64(timestamp));
        // Sorts the copy only; the stored list must stay in arrival order, because the writers
        // compare with its last element.
        std::sort(seconds.begin(), seconds.end());
        entries.emplace_back(filterID, std::move(seconds));
    }
    return entries;
}

std::vector<std::shared_ptr<DAVPBSequenceFilterResultTimestamp>>
DAVSequenceTimestampsCache::sequenceFilterResultTimestamps() const {
    std::vector<std::shared_ptr<DAVPBSequenceFilterResultTimestamp>> messages;
    for (const auto& [filterID, seconds] : wholeSecondTimestamps()) {
        auto message = DAVPBSequenceFilterResultTimestamp::initWithMessageInfo(nullptr);
        // A message that cannot be made leaves its filter out of the answer; the other filters are
        // still reported.
        if (!message) continue;
        NANOSetInt32(message, DAVPBSequenceFilterResultTimestamp::filter_id, filterID);
        NANOSetArray(message, DAVPBSequenceFilterResultTimestamp::eval_timestamps,
                     foundation::Array(seconds.begin(), seconds.end()));
        messages.push_back(std::move(message));
    }
    return messages;
}

std::optional<std::vector<double>> DAVSequenceTimestampsCache::sequenceTimestampsForFilterID(
    std::optional<int32_t> filterID) const {
    if (!filterID) return std::nullopt;
    // Looks up with find, not indexing, so that a query never adds an empty list.
    auto found = allSequenceTimestampsByFilterID_.find(*filterID);
    if (found == allSequenceTimestampsByFilterID_.end()) return std::nullopt;
    return found->second;
}
