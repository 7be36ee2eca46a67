/*
 * Turns stored audience results into plain values and back, and reads and updates the filter bits
 * and evaluation times in them. Bytes are decoded into word lists and time lists, the evaluation
 * changes those, and encoding writes them out again. Dynamic filter times can be updated in two
 * ways: through a sorted dictionary of doubles, or directly in the stored list when that list
 * passes the keep-in-place test. Both ways rely on ascending filter IDs, because entries are found
 * by binary search.
 */
#include "measurement/audiences/DAVAudienceResultData.h"

#include <algorithm>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVNumericUtil.h"
#include "measurement/wire/DAVPBDynamicFilterResultTimestamp.h"
#include "measurement/wire/DAVPBResultData.h"
#include "measurement/wire/DAVPBSequenceFilterResultTimestamp.h"

namespace {

using foundation::Value;

// An unset field and an empty list both come out as an empty vector.
std::vector<uint64_t> wordsOf(const NANOMessage& message, int32_t field) {
    std::vector<uint64_t> words;
    for (const auto& value : NANOGetArray(message, field).value_or(foundation::Array{})) {
        words.push_back(value.unsignedLongLongValue());
    }
    return words;
}

std::vector<NANOMessage> messagesOf(const NANOMessage& message, int32_t field, const NANOMessageClass& elementClass) {
    std::vector<NANOMessage> elements;
    for (const auto& value : NANOGetArray(message, field, &elementClass).value_or(foundation::Array{})) {
        elements.push_back(NANOMessageFromValue(value));
    }
    return elements;
}

// Filter 70 lies in word 1, since 70 / 64 = 1, at bit 6, the remainder. The unsigned cast comes
// before the division and remainder, so a negative ID cannot produce a negative index or shift.
size_t wordIndex(int32_t filterID) { return size_t(uint32_t(filterID)) / 64; }
// The 1 has to be 64 bits wide, as the shift goes up to 63.
uint64_t bitOf(int32_t filterID) { return uint64_t(1) << (uint32_t(filterID) % 64); }

}  // namespace

std::optional<DAVAudienceResultData> DAVAudienceResultData::decode(const foundation::Data& bytes) {
    auto message = DAVPBResultData::initWithBuffer(bytes);
    if (!message) return std::nullopt;
    DAVAudienceResultData data;
    data.status = wordsOf(message, DAVPBResultData::status);
    data.results = wordsOf(message, DAVPBResultData::results);
    for (const auto& entry : messagesOf(message, DAVPBResultData::dynamic_filter_timestamps,
                                        DAVPBDynamicFilterResultTimestamp::messageClass())) {
        data.dynamicTimestamps.emplace_back(NANOGetInt32(entry, DAVPBDynamicFilterResultTimestamp::filter_id),
                                            NANOGetInt64(entry, DAVPBDynamicFilterResultTimestamp::eval_timestamp));
    }
    for (const auto& entry : messagesOf(message, DAVPBResultData::sequence_filter_timestamps,
                                        DAVPBSequenceFilterResultTimestamp::messageClass())) {
        SequenceTimestamps sequence{NANOGetInt32(entry, DAVPBSequenceFilterResultTimestamp::filter_id), {}};
        for (const auto& time :
             NANOGetArray(entry, DAVPBSequenceFilterResultTimestamp::eval_timestamps).value_or(foundation::Array{})) {
            sequence.timestamps.push_back(time.longLongValue());
        }
        // An entry without times is kept as well, so encoding can write it back; only the
        // conversion to a cache skips it.
        data.sequenceTimestamps.push_back(std::move(sequence));
    }
    return data;
}

// Empty lists are left unset in the message, and decoding reads them back as empty. Entries are
// written in the order they are held, without sorting or merging.
std::optional<foundation::Data> DAVAudienceResultData::encode() const {
    auto message = DAVPBResultData::initWithMessageInfo(nullptr);
    if (!message) return std::nullopt;
    if (!status.empty())
        NANOSetArray(message, DAVPBResultData::status, foundation::Array(status.begin(), status.end()));
    if (!results.empty()) {
        NANOSetArray(message, DAVPBResultData::results, foundation::Array(results.begin(), results.end()));
    }
    if (!dynamicTimestamps.empty()) {
        foundation::Array entries;
        for (const auto& [filterID, seconds] : dynamicTimestamps) {
            auto entry = DAVPBDynamicFilterResultTimestamp::initWithMessageInfo(nullptr);
            NANOSetInt32(entry, DAVPBDynamicFilterResultTimestamp::filter_id, filterID);
            NANOSetInt64(entry, DAVPBDynamicFilterResultTimestamp::eval_timestamp, seconds);
            entries.push_back(NANOMessageValue(entry));
        }
        NANOSetArray(message, DAVPBResultData::dynamic_filter_timestamps, entries);
    }
    if (!sequenceTimestamps.empty()) {
        foundation::Array entries;
        for (const auto& sequence : sequenceTimestamps) {
            auto entry = DAVPBSequenceFilterResultTimestamp::initWithMessageInfo(nullptr);
            NANOSetInt32(entry, DAVPBSequenceFilterResultTimestamp::filter_id, sequence.filterID);
            // Only the time list is left out when empty; the entry with its filter ID is still
            // written.
            if (!sequence.timestamps.empty()) {
                NANOSetArray(entry, DAVPBSequenceFilterResultTimestamp::eval_timestamps,
                             foundation::Array(sequence.timestamps.begin(), sequence.timestamps.end()));
            }
            entries.push_back(NANOMessageValue(entry));
        }
        NANOSetArray(message, DAVPBResultData::sequence_filter_timestamps, entries);
    }
    return message->protoBuffer();
}

bool DAVAudienceResultData::isEvaluated() const {
    // The words are tested rather than the list's size, because clearing a filter's bits leaves
    // zero words behind.
    return std::any_of(status.begin(), status.end(), [](uint64_t word) { return word != 0; });
}

bool DAVAudienceResultData::hasTrueBits(int32_t filterID) const {
    const size_t word = wordIndex(filterID);
    // Each list is checked on its own, as decoded data may hold status and results of different
    // lengths.
    if (word >= status.size() || word >= results.size()) return false;
    return (status[word] & bitOf(filterID)) && (results[word] & bitOf(filterID));
}

// Writing true for filter 70 into empty lists gives {0, 64} in both. Writing false instead leaves
// results at {0, 0}, and writing no answer leaves both at {0, 0}. Bits of other filters are
// untouched.
void DAVAudienceResultData::writeFilter(int32_t filterID, std::optional<bool> answer) {
    const size_t word = wordIndex(filterID);
    if (status.size() <= word) status.resize(word + 1, 0);
    if (results.size() <= word) results.resize(word + 1, 0);
    const uint64_t bit = bitOf(filterID);
    if (answer) {
        status[word] |= bit;
    } else {
        status[word] &= ~bit;
    }
    // An empty optional does not equal true, so a missing answer clears the result bit along with
    // the status bit and no stale "true" remains.
    if (answer == true) {
        results[word] |= bit;
    } else {
        results[word] &= ~bit;
    }
}

bool DAVAudienceResultIsTrueForFilterID(const DAVAudienceResult& result, int32_t filterID) {
    if (!result.hasCurrentData) return false;
    // Row bytes that did not decode also arrive here, since they leave the current data empty
    // while hasCurrentData is set. The data is encoded only for the report.
    if (result.current.status.empty() || result.current.results.empty()) {
        auto data = result.current.encode();
        DAVMeasurementMonitor()->logWithLevel(2, 6023,
                                              "Audience filter result is non-nil and is missing status or results "
                                              "array. Audience result will not be bundled. Audience ID, result data",
                                              Value(result.audienceID), data ? Value(*data) : Value());
        return false;
    }
    return result.current.hasTrueBits(filterID);
}

namespace {

// Gives the filter's entry or, if it has none, the place where inserting keeps the IDs ascending.
// Callers must compare the ID to know which one they got.
DAVDynamicFilterTimestamps::iterator entryAt(DAVDynamicFilterTimestamps& timestamps, int32_t filterID) {
    return std::lower_bound(timestamps.begin(), timestamps.end(), filterID,
                            [](const auto& entry, int32_t id) { return entry.first < id; });
}

}  // namespace

// The stored list may be in any order. For (7, 100), (3, 50), (7, 90) the result is (3, 50), (7,
// 90): the last entry of an ID wins even when its time is earlier.
DAVDynamicFilterTimestamps DAVConvertDynamicFilterResultTimestampsToDictionary(const DAVAudienceResultData& data) {
    DAVDynamicFilterTimestamps timestamps;
    for (const auto& [filterID, seconds] : data.dynamicTimestamps) {
        auto entry = entryAt(timestamps, filterID);
        if (entry != timestamps.end() && entry->first == filterID) {
            entry->second = double(seconds);
        } else {
            timestamps.emplace(entry, filterID, double(seconds));
        }
    }
    return timestamps;
}

namespace {

// Keeps `timestamp` (stored as `stored(timestamp)`) for the filter when it is later than the
// filter's time in the list (ascending filter IDs; a missing time counts as 0).
template <class Time, class Stored>
void keepLatest(std::vector<std::pair<int32_t, Time>>& timestamps, int32_t filterID, double timestamp,
                const Stored& stored) {
    auto entry = std::lower_bound(timestamps.begin(), timestamps.end(), filterID,
                                  [](const auto& element, int32_t id) { return element.first < id; });
    const bool found = entry != timestamps.end() && entry->first == filterID;
    // The comparison is strict, so an equal time is refused and reported too. A filter without an
    // entry gets one only for a time above 0.
    if (timestamp > (found ? double(entry->second) : 0)) {
        if (found) {
            entry->second = stored(timestamp);
        } else {
            timestamps.emplace(entry, filterID, stored(timestamp));
        }
        return;
    }
    DAVMeasurementMonitor()->logWithLevel(5, 6037,
                                          "Candidate evaluation timestamp is earlier than cached evaluation timestamp");
}

}  // namespace

void DAVKeepLatestDynamicFilterEvaluationTimestamp(DAVDynamicFilterTimestamps& timestamps,
                                                   std::optional<int32_t> filterID, double timestamp) {
    // Without a filter ID there is no entry to compare with, so nothing is stored or reported.
    if (!filterID) return;
    // The fraction is kept here, so later times in the same pass are compared with the full value;
    // it is cut only on conversion back to the stored list.
    keepLatest(timestamps, *filterID, timestamp, [](double time) { return time; });
}

bool DAVDynamicFilterResultTimestampsKeepInPlace(const std::vector<std::pair<int32_t, int64_t>>& timestamps) {
    for (size_t index = 0; index < timestamps.size(); ++index) {
        // Equal neighbours fail as well as descending ones, because the dictionary would merge
        // duplicates and change the list.
        if (index > 0 && timestamps[index - 1].first >= timestamps[index].first) return false;
        // Times too large for an exact double fail: 9007199254740993 comes back as
        // 9007199254740992. An empty list passes.
        if (DAVTruncatedInt64(double(timestamps[index].second)) != timestamps[index].second) return false;
    }
    return true;
}

// The list must have passed the keep-in-place test, or the binary search may miss an entry. The
// fraction is lost at once: after 100.9 is stored as 100, a following 100.5 is still accepted,
// while the dictionary would refuse and report it.
void DAVKeepLatestDynamicFilterResultTimestamp(std::vector<std::pair<int32_t, int64_t>>& timestamps, int32_t filterID,
                                               double timestamp) {
    keepLatest(timestamps, filterID, timestamp, DAVTruncatedInt64);
}

std::vector<std::pair<int32_t, int64_t>> DAVConvertDictionaryToDynamicFilterResultTimestamps(
    const DAVDynamicFilterTimestamps& timestamps) {
    std::vector<std::pair<int32_t, int64_t>> entries;
    for (const auto& [filterID, time] : timestamps) entries.emplace_back(filterID, DAVTruncatedInt64(time));
    return entries;
}

std::shared_ptr<DAVSequenceTimestampsCache> DAVConvertSequenceFilterResultTimestampsToDictionary(
    const DAVAudienceResultData& data, int32_t audienceID) {
    auto cache = DAVSequenceTimestampsCache::initWithAudienceID(audienceID);
    for (const auto& sequence : data.sequenceTimestamps) {
        // This also guards back(), which must not be called on an empty vector. The last stored
        // time is taken, not the greatest: 10, 30, 20 gives 20.
        if (!sequence.timestamps.empty()) {
            cache->addEventFilterTimestamp(double(sequence.timestamps.back()), sequence.filterID);
        }
    }
    return cache;
}

// The entries follow the order in which the cache hands them out; nothing is sorted or dropped
// here.
std::vector<DAVAudienceResultData::SequenceTimestamps> DAVSequenceTimestampsOfCache(
    const DAVSequenceTimestampsCache& cache) {
    std::vector<DAVAudienceResultData::SequenceTimestamps> entries;
    for (auto& [filterID, seconds] : cache.wholeSecondTimestamps()) entries.push_back({filterID, std::move(seconds)});
    return entries;
}
