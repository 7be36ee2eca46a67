// The results a bundle carries, rolled from current to previous, and the clearing of
// session-scoped filters at a session start.
//
// resultsForBundling: every stored result whose current data decodes (else 6020) and has
// a status bit set (else 6021; both leave the row untouched) becomes one
// AudienceLeafFilterResult. A row without previous bytes is reported with
// `no_previous_results` true; otherwise false, with `previous_results` when the previous
// data, encoded again, differs from the current data encoded again (and decodes). When they
// are equal and sequence filters are on, the first sequence entry is cut to its last time
// when it has more. Each reported row is written back in one call: the (possibly cut)
// current data as current, its old current bytes as previous. A failed read (6019) or
// write (6022) answers NO with no results.
//
// clearEvaluationResultsForSessionScopedFilters: in each audience with session-scoped
// filters and a stored result, the bits of those filters are cleared where their word lies
// within the lists; with no status bit left the row is deleted (6042), else written with
// the cleared words, the other filters' time entries and its old current bytes as
// previous (6043). Read failures: 6040, 6041.

#include <algorithm>

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/DAVPBAudienceLeafFilterResult.h"
#include "measurement/wire/DAVPBResultData.h"

namespace {

using foundation::Value;

constexpr const char kBundledResultsWriteFailure[] =
    "Unable to save updated Audience filter results. Audience results will not be bundled. Error";

}  // namespace

bool DAVAudienceEvaluator::resultsForBundling(foundation::Array& results) {
    auto monitor = DAVMeasurementMonitor();
    results.clear();
    if (!endBundlingStep()) return false;
    foundation::Error error;
    auto stored = filters_.allFilterResults(&error);
    if (!stored) {
        monitor->logWithLevel(1, 6019,
                              "Unable to query Audience filter results. Audience results will not be bundled. Error",
                              DAVErrorObject(error));
        return false;
    }
    const bool sequenceFilters = DAVMeasurement::remoteConfig()->isAudienceSequenceFiltersEnabled();

    foundation::Array entries;
    std::vector<std::shared_ptr<DAVFilterResult>> rolled;
    for (const auto& [audienceID, row] : *stored) {
        const foundation::Data currentBytes = row->currentResults().value_or(foundation::Data{});
        auto current = DAVAudienceResultData::decode(currentBytes);
        if (!current) {
            monitor->logWithLevel(1, 6020,
                                  "Current result data is nil. Audience result will not be bundled. Audience ID",
                                  Value(audienceID));
            continue;
        }
        if (!current->isEvaluated()) {
            monitor->logWithLevel(1, 6021,
                                  "Current result status is 0. Audience result will not be bundled. Audience ID",
                                  Value(audienceID));
            continue;
        }
        auto entry = DAVPBAudienceLeafFilterResult::initWithMessageInfo(nullptr);
        NANOSetInt32(entry, DAVPBAudienceLeafFilterResult::audience_id, audienceID);
        std::optional<foundation::Data> previousAttached;
        const auto& previousBytes = row->previousResults();
        bool cut = false;
        if (previousBytes && !previousBytes->empty()) {
            NANOSetBool(entry, DAVPBAudienceLeafFilterResult::no_previous_results, false);
            auto previous = DAVAudienceResultData::decode(*previousBytes);
            if (previous) {
                auto previousEncoded = previous->encode();
                auto currentEncoded = current->encode();
                if (previousEncoded && previousEncoded == currentEncoded) {
                    auto& sequences = current->sequenceTimestamps;
                    if (sequenceFilters && !sequences.empty() && sequences.front().timestamps.size() > 1) {
                        sequences.front().timestamps.erase(sequences.front().timestamps.begin(),
                                                           sequences.front().timestamps.end() - 1);
                        cut = true;
                    }
                } else {
                    previousAttached = previousEncoded;
                }
            }
        } else {
            NANOSetBool(entry, DAVPBAudienceLeafFilterResult::no_previous_results, true);
        }
        auto currentEncoded = cut ? current->encode() : std::optional<foundation::Data>(currentBytes);
        if (!currentEncoded) continue;
        if (!currentBytes.empty()) {
            NANOSetMessage(entry, DAVPBAudienceLeafFilterResult::current_results,
                           DAVPBResultData::initWithBuffer(*currentEncoded));
        }
        if (previousAttached) {
            NANOSetMessage(entry, DAVPBAudienceLeafFilterResult::previous_results,
                           DAVPBResultData::initWithBuffer(*previousAttached));
        }
        entries.push_back(NANOMessageValue(entry));
        rolled.push_back(std::make_shared<DAVFilterResult>(audienceID, std::move(currentEncoded), currentBytes));
    }
    if (!rolled.empty() && !filters_.updateFilterResults(rolled, &error)) {
        monitor->logWithLevel(1, 6022, kBundledResultsWriteFailure, DAVErrorObject(error));
        return false;
    }
    results = std::move(entries);
    return true;
}

bool DAVAudienceEvaluator::clearEvaluationResultsForSessionScopedFilters() {
    auto monitor = DAVMeasurementMonitor();
    if (inStep_ &&
        !flushStep(6043, "Unable to update filter results. Session scoped results will not be cleared. Error")) {
        return false;
    }
    foundation::Error error;
    auto scopedFilters = filters_.allSessionScopedFilters(&error);
    if (!scopedFilters) {
        monitor->logWithLevel(1, 6040,
                              "Unable to query all session scoped filters. Session scoped results will not be cleared. "
                              "Error",
                              DAVErrorObject(error));
        return false;
    }
    auto stored = filters_.allFilterResults(&error);
    if (!stored) {
        monitor->logWithLevel(1, 6041,
                              "Unable to query all filter results. Session scoped results will not be cleared. Error",
                              DAVErrorObject(error));
        return false;
    }
    for (const auto& [audienceID, filterIDs] : *scopedFilters) {
        auto found = stored->find(audienceID);
        if (found == stored->end()) continue;
        const auto& row = found->second;
        const auto& currentBytes = row->currentResults();
        DAVAudienceResultData data;
        if (currentBytes && !currentBytes->empty()) {
            data = DAVAudienceResultData::decode(*currentBytes).value_or(DAVAudienceResultData{});
        }
        DAVAudienceResultData cleared;
        cleared.status = data.status;
        cleared.results = data.results;
        auto isScoped = [&scoped = filterIDs](int32_t filterID) {
            return std::find(scoped.begin(), scoped.end(), filterID) != scoped.end();
        };
        for (int32_t filterID : filterIDs) {
            if (filterID < 0) continue;
            const size_t word = size_t(filterID) / 64;
            const uint64_t bit = uint64_t(1) << (filterID % 64);
            if (word < cleared.status.size()) cleared.status[word] &= ~bit;
            if (word < cleared.results.size()) cleared.results[word] &= ~bit;
        }
        if (!cleared.isEvaluated()) {
            if (!filters_.deleteFilterResults({row}, &error)) {
                monitor->logWithLevel(
                    1, 6042, "Unable to delete filter results. Session scoped results will not be cleared. Error",
                    DAVErrorObject(error));
                return false;
            }
            continue;
        }
        for (const auto& entry : data.dynamicTimestamps) {
            if (!isScoped(entry.first)) cleared.dynamicTimestamps.push_back(entry);
        }
        for (const auto& entry : data.sequenceTimestamps) {
            if (!isScoped(entry.filterID)) cleared.sequenceTimestamps.push_back(entry);
        }
        auto encoded = cleared.encode();
        if (!encoded) {
            DAVSetError(&error, 2, "Unable to encode the audience's results");
        }
        if (!encoded || !filters_.updateFilterResults(
                            {std::make_shared<DAVFilterResult>(audienceID, encoded, currentBytes)}, &error)) {
            monitor->logWithLevel(1, 6043,
                                  "Unable to update filter results. Session scoped results will not be cleared. Error",
                                  DAVErrorObject(error));
            return false;
        }
    }
    return true;
}
