#pragma once
// DAVAudienceResultData: one audience's ResultData message held as plain values while the
// evaluation works on it, and the operations on its bits and times.
//
// Bits: filter f owns bit f mod 64 of word f / 64 of the parallel lists `status` (the
// filter has been evaluated) and `results` (its last answer was true); a word beyond a
// list's end counts as zero, and a filter is true only when both bits are set.
//
// - decode: the message's fields as they are (an entry without a filter ID has ID 0);
//   nothing for bytes that do not decode. Empty bytes decode to an empty result.
// - encode: the ResultData message's bytes. encode(decode(bytes)) keeps every field the
//   message knows, so a result written back after decoding reads the same again.
// - isTrueForFilterID (isFilterResult:trueForFilterID:): false without current data (none,
//   or empty bytes); a result whose status or results list is empty is reported (6023,
//   with the audience ID and the data) and false; then both bits of f.
// - writeFilter (updatedFilterResultWithFilterID:...): both lists grow with zero words to
//   f / 64 + 1 words, the status bit of f is set when an answer is given (cleared when
//   not), the result bit follows the answer. The time lists are the writer's to set: a
//   write gives the audience's lists as they stand after it, and a list not given is left
//   out, not carried over.
// - isEvaluated (DAVIsAudienceEvaluated): any status word not zero.
//
// Time functions:
// - dynamicTimestamps (DAVConvertDynamicFilterResultTimestampsToDictionary): filter ID →
//   time (a later entry of the same ID wins).
// - DAVKeepLatestDynamicFilterEvaluationTimestamp: keeps a time greater than the stored
//   one (a missing one counts as 0); otherwise reports 6037 (level 5) and keeps the old.
// - DAVConvertDictionaryToDynamicFilterResultTimestamps: one entry per filter in ascending
//   filter ID, the time cut to whole seconds.
// - DAVDynamicFilterResultTimestampsKeepInPlace: whether a stored list reads as the
//   dictionary and converts back unchanged (strictly ascending filter IDs, each time exact
//   as a double); DAVKeepLatestDynamicFilterResultTimestamp then keeps a time straight in
//   such a list, as converting, keeping and converting back does when each filter is kept
//   at most once in between (so in one pass, where an audience has a filter ID once).
// - DAVConvertSequenceFilterResultTimestampsToDictionary: a new cache for the audience
//   holding, of each stored sequence entry with times, only its last time.
//
// Plain values and free functions; the evaluation uses them on the measurement worker queue.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/audiences/DAVSequenceTimestampsCache.h"
#include "platform/foundation/Value.h"

struct DAVAudienceResultData {
    struct SequenceTimestamps {
        int32_t filterID = 0;
        std::vector<int64_t> timestamps;
        bool operator==(const SequenceTimestamps&) const = default;
    };

    std::vector<uint64_t> status;
    std::vector<uint64_t> results;
    // Filter ID → whole seconds, in the order they are encoded.
    std::vector<std::pair<int32_t, int64_t>> dynamicTimestamps;
    std::vector<SequenceTimestamps> sequenceTimestamps;

    bool operator==(const DAVAudienceResultData&) const = default;

    static std::optional<DAVAudienceResultData> decode(const foundation::Data& bytes);
    std::optional<foundation::Data> encode() const;

    bool isEvaluated() const;
    // Whether both bits of the filter are set (no report).
    bool hasTrueBits(int32_t filterID) const;
    void writeFilter(int32_t filterID, std::optional<bool> answer);
};

// Filter ID → time in seconds, in ascending filter ID (a few entries: a flat list).
using DAVDynamicFilterTimestamps = std::vector<std::pair<int32_t, double>>;

// One audience's stored result as the evaluation holds it: the decoded current data (empty
// when the row has none or it does not decode) and the row's previous bytes, untouched.
struct DAVAudienceResult {
    int32_t audienceID = 0;
    // The row had current bytes (not empty).
    bool hasCurrentData = false;
    DAVAudienceResultData current;
    std::optional<foundation::Data> previousResults;
};

bool DAVAudienceResultIsTrueForFilterID(const DAVAudienceResult& result, int32_t filterID);

DAVDynamicFilterTimestamps DAVConvertDynamicFilterResultTimestampsToDictionary(const DAVAudienceResultData& data);
void DAVKeepLatestDynamicFilterEvaluationTimestamp(DAVDynamicFilterTimestamps& timestamps,
                                                   std::optional<int32_t> filterID, double timestamp);
std::vector<std::pair<int32_t, int64_t>> DAVConvertDictionaryToDynamicFilterResultTimestamps(
    const DAVDynamicFilterTimestamps& timestamps);
bool DAVDynamicFilterResultTimestampsKeepInPlace(const std::vector<std::pair<int32_t, int64_t>>& timestamps);
void DAVKeepLatestDynamicFilterResultTimestamp(std::vector<std::pair<int32_t, int64_t>>& timestamps, int32_t filterID,
                                               double timestamp);
std::shared_ptr<DAVSequenceTimestampsCache> DAVConvertSequenceFilterResultTimestampsToDictionary(
    const DAVAudienceResultData& data, int32_t audienceID);
// The cache's times as the result's sequence list.
std::vector<DAVAudienceResultData::SequenceTimestamps> DAVSequenceTimestampsOfCache(
    const DAVSequenceTimestampsCache& cache);
