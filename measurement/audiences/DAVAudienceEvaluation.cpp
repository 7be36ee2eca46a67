// The event and property passes over the stored filters, the results they read and write
// (per call, or kept for a bundling step), and the evaluator's registration at load.

#include <algorithm>

#include "measurement/audiences/DAVAudienceEvaluator.h"
#include "measurement/audiences/DAVAudienceFilterEvaluation.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/wire/DAVPBUserAttribute.h"

namespace {

using foundation::Value;

// Registers a factory from its constructor, so creating the one object below is enough to make the
// evaluator available. The factory returns null when any of the three tables is missing, which is
// the check the evaluator's own constructor relies on.
struct AudienceEvaluatorRegistrar {
    AudienceEvaluatorRegistrar() {
        DAVRegisterAudienceFactory([](const DAVAudienceTables& tables) -> std::shared_ptr<DAVAudience> {
            if (!tables.filters || !tables.mainEvents || !tables.eventAggregates) return nullptr;
            return std::make_shared<DAVAudienceEvaluator>(tables);
        });
    }
};
// A namespace-scope object, so its constructor runs during static initialisation, with no explicit
// call from other code. The order relative to globals in other files is not fixed, so keep the
// registrar free of anything that needs them.
const AudienceEvaluatorRegistrar registeredAudienceEvaluator;

constexpr const char kStepResultsWriteFailure[] =
    "Unable to save updated Audience filter results. Audience results will not be bundled. Error";

// The texts and codes of one kind of pass.
struct PassTexts {
    // Each code belongs to the text that follows it. The texts end by naming the contexts logged
    // with them, so a changed log call needs its text changed too.
    int64_t filtersReadCode;
    const char* filtersRead;
    int64_t resultReadCode;
    const char* resultRead;
    // Used while dynamic filters are off; the corrupt-data pair below replaces it while they are
    // on.
    int64_t noDataCode;
    const char* noData;
    int64_t corruptDataCode;
    const char* corruptData;
    // Used when a pass writes its own results. Inside a bundling step the write is put off, and
    // flushStep reports a failure with the code and message its caller gives.
    int64_t writeCode;
    const char* write;
};

// Filled by position, so the code and text pairs must stay in the order of the struct's fields.
// Two swapped pairs would still compile and log the wrong message.
constexpr PassTexts kEventPassTexts{
    6000,
    "Unable to query event filters for event. Event will not be evaluated. Event name, error",
    6001,
    "Unable to query filter result for audience. Event will not be evaluated. Event name, error",
    6002,
    "Event filter contains no data. Event will not be evaluated. Event name, filter ID, audience ID",
    6035,
    "Event filter contains no data or corrupt data. Event will not be evaluated. Event name, filter ID, audience ID, "
    "dynamic",
    6003,
    "Unable to save updated Audience filter results. Event will not be evaluated. Event name, error"};
constexpr PassTexts kPropertyPassTexts{
    6004,
    "Unable to query property filters for property. Property will not be evaluated. Property name, error",
    6005,
    "Unable to query filter result for audience. Property will not be evaluated. Property name, error",
    6006,
    "User property filter contains no data. User property will not be evaluated. User property name, filter ID, "
    "audience ID",
    6036,
    "User property filter contains no data or corrupt data. User property will not be evaluated. User property name, "
    "filter ID, audience ID, dynamic",
    6007,
    "Unable to save updated Audience filter results. User property will not be evaluated. User property name, error"};

// A stored filter with its message decoded once; an ID outside the bits any configuration
// may use counts as unusable data, as it could only make the lists grow without bound.
template <class Message>
DAVAudienceEvaluator::PreparedFilter prepared(std::shared_ptr<DAVAudienceFilterRow> row, int32_t dynamicField,
                                              int32_t sequenceField) {
    // Starts as an unusable filter: no message, both flags false and no prepared form. Every early
    // exit below returns it like this, and the passes recognise it by the null message.
    DAVAudienceEvaluator::PreparedFilter filter{std::move(row), nullptr, false, false, nullptr, nullptr};
    // Read through the filter because the row parameter has just been moved from.
    const int32_t filterID = filter.row->filterID();
    // Accepted IDs run from 0 up to one below the limit. The row is still returned, so a pass can
    // log its filter and audience IDs.
    if (filter.row->data().empty() || filterID < 0 || filterID >= kDAVConfigMaxFiltersPerAudienceMax) return filter;
    filter.message = Message::initWithBuffer(filter.row->data());
    // A buffer that does not decode leaves the message null, the same state as an empty row or an
    // ID out of range.
    if (filter.message) {
        filter.isDynamic = NANOGetBool(filter.message, dynamicField);
        filter.isSequence = NANOGetBool(filter.message, sequenceField);
    }
    return filter;
}

}  // namespace

// Dereferences all three tables, so none may be null. The references are taken from the tables_
// member, not from the parameter, so they point at what this object itself holds.
DAVAudienceEvaluator::DAVAudienceEvaluator(const DAVAudienceTables& tables, bool cachesPerStep)
    : tables_(tables), filters_(*tables_.filters), mainEvents_(*tables_.mainEvents),
      eventAggregates_(*tables_.eventAggregates), cachesPerStep_(cachesPerStep) {}

// The presence flag follows the stored bytes, not the decoding: bytes that are there but do not
// decode give a true flag and a default current part. The previous results are passed along
// undecoded.
std::shared_ptr<DAVAudienceResult> DAVAudienceResultFromFilterResult(const DAVFilterResult& row) {
    auto result = std::make_shared<DAVAudienceResult>();
    result->audienceID = row.audienceID();
    const auto& current = row.currentResults();
    result->hasCurrentData = current && !current->empty();
    if (result->hasCurrentData) {
        if (auto decoded = DAVAudienceResultData::decode(*current)) result->current = std::move(*decoded);
    }
    result->previousResults = row.previousResults();
    return result;
}

// Returns null when the current part cannot be encoded, and both callers treat that as a failed
// write. The previous results go back exactly as they were read.
std::shared_ptr<DAVFilterResult> DAVFilterResultFromAudienceResult(const DAVAudienceResult& result) {
    auto current = result.current.encode();
    if (!current) return nullptr;
    return std::make_shared<DAVFilterResult>(result.audienceID, std::move(current), result.previousResults);
}

// ---- What a bundling step keeps ----

void DAVAudienceEvaluator::beginBundlingStep() {
    // Whatever an unfinished step still held is discarded here, not written.
    dropStep();
    // With caching off this stays false, so each pass reads and writes storage directly and ending
    // the step has nothing to flush.
    inStep_ = cachesPerStep_;
}

// A pass that fails drops the step and clears inStep_, so this then returns true with nothing left
// to write. A caller has to look at the result of each pass as well as at this one.
bool DAVAudienceEvaluator::endBundlingStep() {
    const bool written = !inStep_ || flushStep(6022, kStepResultsWriteFailure);
    dropStep();
    return written;
}

// Forgets everything kept, including unwritten results, and leaves step mode. Passes that come
// after it, up to the next beginBundlingStep, work directly on storage.
void DAVAudienceEvaluator::dropStep() {
    inStep_ = false;
    stepEventFilters_.clear();
    stepPropertyFilters_.clear();
    stepExpressions_.reset();
    stepResults_.clear();
}

// Writes the changed results of the step in one update, in two stages: all rows are encoded first,
// so one audience that cannot be encoded stops the write before storage is touched. Either failure
// drops the step.
bool DAVAudienceEvaluator::flushStep(int64_t code, const char* message) {
    std::vector<int32_t> changed;
    for (const auto& [audienceID, kept] : stepResults_) {
        // Audiences that were read but not written are left out. Their result may still be null,
        // and the dereference below depends on this.
        if (kept.changed) changed.push_back(audienceID);
    }
    // Gives the rows a fixed order: changes to audiences 7 and 3 are written as 3, then 7.
    std::sort(changed.begin(), changed.end());
    std::vector<std::shared_ptr<DAVFilterResult>> rows;
    for (int32_t audienceID : changed) {
        auto row = DAVFilterResultFromAudienceResult(*stepResults_.at(audienceID).result);
        if (!row) {
            // Here the context after the message is the audience ID, as there is no storage error
            // to show.
            DAVMeasurementMonitor()->logWithLevel(1, code, message, Value(audienceID));
            dropStep();
            return false;
        }
        rows.push_back(std::move(row));
    }
    // The encoded rows no longer need the kept results. A later read in the same step goes back to
    // storage.
    stepResults_.clear();
    foundation::Error error;
    if (!rows.empty() && !filters_.updateFilterResults(rows, &error)) {
        DAVMeasurementMonitor()->logWithLevel(1, code, message, DAVErrorObject(error));
        dropStep();
        return false;
    }
    return true;
}

// Null means the query failed and was logged; an empty list means the name has no filters. Callers
// must keep the two apart, since the first ends the pass with false and the second with true.
DAVAudienceEvaluator::PreparedFilters DAVAudienceEvaluator::filtersForName(Kind kind, const std::string& name) {
    auto& kept = kind == Kind::Event ? stepEventFilters_ : stepPropertyFilters_;
    if (inStep_) {
        // An empty list is kept too, so a name without filters is queried once per step and not
        // for each event that carries it.
        if (auto found = kept.find(name); found != kept.end()) return found->second;
    }
    const PassTexts& texts = kind == Kind::Event ? kEventPassTexts : kPropertyPassTexts;
    std::shared_ptr<DAVAudienceRegularExpressions> expressions;
    // Within a step all prepared filters, of events and properties alike, share one expressions
    // object. Outside a step each call makes its own, which the filters then share among
    // themselves.
    if (inStep_) {
        if (!stepExpressions_) stepExpressions_ = std::make_shared<DAVAudienceRegularExpressions>();
        expressions = stepExpressions_;
    } else {
        expressions = std::make_shared<DAVAudienceRegularExpressions>();
    }
    foundation::Error error;
    std::vector<PreparedFilter> filters;
    if (kind == Kind::Event) {
        auto rows = filters_.eventFiltersForEventName(name, &error);
        // No rows and no error counts as no filters, and the loop below then runs over an empty
        // vector.
        if (!rows && error) {
            DAVMeasurementMonitor()->logWithLevel(1, texts.filtersReadCode, texts.filtersRead, Value(name),
                                                  DAVErrorObject(error));
            return nullptr;
        }
        for (auto& row : rows.value_or(std::vector<std::shared_ptr<DAVEventFilter>>{})) {
            auto filter =
                prepared<DAVPBEventFilter>(std::move(row), DAVPBEventFilter::is_dynamic, DAVPBEventFilter::is_sequence);
            // The prepared form exists exactly when the message does. The evaluation callbacks
            // dereference it unchecked, so a pass must test the message before calling them.
            if (filter.message) {
                filter.eventFilter = std::make_shared<DAVAudiencePreparedEventFilter>(
                    std::static_pointer_cast<DAVPBEventFilter>(filter.message), expressions);
            }
            filters.push_back(std::move(filter));
        }
    } else {
        auto rows = filters_.propertyFiltersForPropertyName(name, &error);
        if (!rows && error) {
            DAVMeasurementMonitor()->logWithLevel(1, texts.filtersReadCode, texts.filtersRead, Value(name),
                                                  DAVErrorObject(error));
            return nullptr;
        }
        for (auto& row : rows.value_or(std::vector<std::shared_ptr<DAVPropertyFilter>>{})) {
            auto filter = prepared<DAVPBPropertyFilter>(std::move(row), DAVPBPropertyFilter::is_dynamic,
                                                        DAVPBPropertyFilter::is_sequence);
            if (filter.message) {
                filter.propertyFilter = std::make_shared<DAVAudiencePreparedPropertyFilter>(
                    std::static_pointer_cast<DAVPBPropertyFilter>(filter.message), expressions);
            }
            filters.push_back(std::move(filter));
        }
    }
    // The list is const and shared, so a pass that holds it can go on using it after dropStep has
    // cleared the maps.
    auto made = std::make_shared<const std::vector<PreparedFilter>>(std::move(filters));
    if (inStep_) kept[name] = made;
    return made;
}

std::optional<std::shared_ptr<DAVAudienceResult>> DAVAudienceEvaluator::readResult(int32_t audienceID,
                                                                                   foundation::Error* error) {
    auto row = filters_.filterResultForAudienceID(audienceID, error);
    // There are three outcomes: no optional when the read failed, an optional holding null when
    // the audience has no stored row, and otherwise the decoded result. The error must be non-null
    // and clear on entry, because it is what separates the first two.
    if (!row && *error) return std::nullopt;
    return row ? DAVAudienceResultFromFilterResult(*row) : nullptr;
}

DAVAudienceEvaluator::StepResult* DAVAudienceEvaluator::stepResult(int32_t audienceID, foundation::Error* error) {
    // A new entry is added before the read and filled after it. A missing row is kept as a null
    // result, so the step does not query that audience again.
    auto [kept, added] = stepResults_.try_emplace(audienceID);
    if (added) {
        auto read = readResult(audienceID, error);
        if (!read) {
            // Without this the empty entry would look like an audience that was read and has no
            // stored row.
            stepResults_.erase(kept);
            return nullptr;
        }
        kept->second.result = std::move(*read);
    }
    return &kept->second;
}

// Encodes every result before the single update, so an encoding failure leaves storage as it was.
// The caller does the logging and decides the order of the rows.
bool DAVAudienceEvaluator::writeResults(const std::vector<std::shared_ptr<DAVAudienceResult>>& results,
                                        foundation::Error* error) {
    std::vector<std::shared_ptr<DAVFilterResult>> rows;
    for (const auto& result : results) {
        auto row = DAVFilterResultFromAudienceResult(*result);
        if (!DAVAssertNotNil(row, error, 2, "Unable to encode the audience's results")) return false;
        rows.push_back(std::move(row));
    }
    return filters_.updateFilterResults(rows, error);
}

// ---- The passes ----

template <class Evaluate>
bool DAVAudienceEvaluator::runPass(Kind kind, const std::string& name, const Evaluate& evaluate, double timestamp,
                                   DAVSequenceEvaluationTimestamps& sequenceTimestamps) {
    const PassTexts& texts = kind == Kind::Event ? kEventPassTexts : kPropertyPassTexts;
    auto filters = filtersForName(kind, name);
    if (!filters) {
        // Earlier passes of the step may have left results waiting to be written; a failed pass
        // discards those with its own.
        dropStep();
        return false;
    }
    if (filters->empty()) return true;
    auto monitor = DAVMeasurementMonitor();
    // The flags are read once, so all filters of the pass are judged under the same settings.
    auto config = DAVMeasurement::remoteConfig();
    const bool dynamicFilters = config->isAudienceDynamicFiltersEnabled();
    const bool sequenceFilters = config->isAudienceSequenceFiltersEnabled();
    const bool scopedFilters = config->isAudienceScopedFiltersEnabled();

    // Each audience's result as this call leaves it (read once) and its dynamic times, in
    // the order the audiences came; a name's filters come audience by audience. Writes set
    // the bits; the time lists only change with a true answer, which writes, so they are set
    // once, as the last write leaves them.
    struct AudienceEntry {
        // Either the step holds the result or made does, and the plain pointer refers to whichever
        // it is. The result is a separate heap object, so the pointer survives growth of the
        // vector and the move of made at the end.
        int32_t audienceID = 0;
        DAVAudienceResult* result = nullptr;
        std::shared_ptr<DAVAudienceResult> made;  // the result when the step does not hold it
        StepResult* kept = nullptr;               // in a step, where the result goes
        bool updated = false;
        // The stored dynamic times are kept straight in the result's list when that reads
        // back unchanged, else in the dictionary made from them when first needed.
        bool dynamicInPlace = false;
        std::optional<DAVDynamicFilterTimestamps> dynamicTimestamps;
        // Converts the stored times on first use. When they are not kept in place, the write at
        // the end calls this even if no new time was added, so the list is rebuilt from the
        // dictionary.
        DAVDynamicFilterTimestamps& dynamic() {
            if (!dynamicTimestamps) {
                dynamicTimestamps = DAVConvertDynamicFilterResultTimestampsToDictionary(result->current);
            }
            return *dynamicTimestamps;
        }
        void keepLatestDynamic(int32_t filterID, double time) {
            if (dynamicInPlace) {
                DAVKeepLatestDynamicFilterResultTimestamp(result->current.dynamicTimestamps, filterID, time);
            } else {
                DAVKeepLatestDynamicFilterEvaluationTimestamp(dynamic(), filterID, time);
            }
        }
    };
    std::vector<AudienceEntry> entries;
    // One entry per filter is the most there can be, so the vector does not grow during the loop.
    entries.reserve(filters->size());
    for (const auto& filter : *filters) {
        const int32_t audienceID = filter.row->audienceID();
        const int32_t filterID = filter.row->filterID();
        // Tries the last audience first and searches the others if that fails. For audiences 5, 5,
        // 9, 5 the second filter matches at once and the fourth finds the first entry again; a
        // second entry for 5 would split its changes over two results.
        AudienceEntry* entry = !entries.empty() && entries.back().audienceID == audienceID ? &entries.back() : nullptr;
        if (!entry) {
            auto found = std::find_if(entries.begin(), entries.end(), [audienceID](const AudienceEntry& known) {
                return known.audienceID == audienceID;
            });
            if (found != entries.end()) entry = &*found;
        }
        if (!entry) {
            foundation::Error error;
            entry = &entries.emplace_back();
            entry->audienceID = audienceID;
            bool read = true;
            if (inStep_) {
                entry->kept = stepResult(audienceID, &error);
                read = entry->kept != nullptr;
                // Points into the step's own result, so writes below change it straight away. That
                // is why a failure later in the pass has to drop the whole step.
                if (read) entry->result = entry->kept->result.get();
            } else if (auto stored = readResult(audienceID, &error)) {
                entry->made = std::move(*stored);
            } else {
                read = false;
            }
            if (!read) {
                monitor->logWithLevel(1, texts.resultReadCode, texts.resultRead, Value(name), DAVErrorObject(error));
                dropStep();
                return false;
            }
            // An audience without a stored row gets a fresh result. In a step it is handed over
            // only if a filter writes to it, so looking at an audience does not create a row.
            if (!entry->result && !entry->made) {
                entry->made = std::make_shared<DAVAudienceResult>();
                entry->made->audienceID = audienceID;
            }
            if (!entry->result) entry->result = entry->made.get();
            if (dynamicFilters) {
                // A list this step has already written is in the form the conversion gives, so it
                // need not be checked again.
                entry->dynamicInPlace =
                    (entry->kept && entry->kept->timesWritten) ||
                    DAVDynamicFilterResultTimestampsKeepInPlace(entry->result->current.dynamicTimestamps);
                // An audience already in the caller's map is not loaded again, so times gathered
                // by earlier calls take precedence over the stored ones. A null cache counts as
                // loaded as well.
                if (sequenceFilters && !sequenceTimestamps.count(audienceID)) {
                    sequenceTimestamps[audienceID] =
                        DAVConvertSequenceFilterResultTimestampsToDictionary(entry->result->current, audienceID);
                }
            }
        }
        DAVAudienceResult& result = *entry->result;
        // Looks at the result as it stands now, including bits that earlier passes of the same
        // step have set.
        const bool alreadyTrue = DAVAudienceResultIsTrueForFilterID(result, filterID);

        std::optional<bool> written;
        if (!dynamicFilters) {
            // With dynamic filters off a true answer is final, so the filter is not evaluated
            // again and its message is not even checked.
            if (alreadyTrue) continue;
            if (!filter.message) {
                monitor->logWithLevel(1, texts.noDataCode, texts.noData, Value(name), Value(filterID),
                                      Value(audienceID));
                continue;
            }
            written = evaluate(filter);
            // No answer is different from false: nothing is written and the stored bit stays as it
            // is.
            if (!written) continue;
        } else {
            const bool scoped = scopedFilters && filter.row->isSessionScoped();
            // Only a plain filter can be skipped once true. A dynamic, sequence or session-scoped
            // one is evaluated again because a new true answer also records a time, and a dynamic
            // property filter can turn false.
            if (alreadyTrue && !filter.isDynamic && !filter.isSequence && !scoped) continue;
            if (!filter.message) {
                // The monitor takes three contexts: the audience and the flag share the last.
                monitor->logWithLevel(1, texts.corruptDataCode, texts.corruptData, Value(name), Value(filterID),
                                      Value(foundation::Array{Value(audienceID), Value(filter.isDynamic)}));
                continue;
            }
            auto answer = evaluate(filter);
            if (!answer) continue;
            // The sequence flag is tested first, so a filter that is both sequence and dynamic
            // records its time in the sequence cache and not in the dynamic list.
            if (*answer && filter.isSequence) {
                auto& cache = sequenceTimestamps[audienceID];
                // The map may hold no cache for this audience, either because none was loaded or
                // because the loaded one was null.
                if (!cache) cache = DAVSequenceTimestampsCache::initWithAudienceID(audienceID);
                if (kind == Kind::Event) {
                    cache->addEventFilterTimestamp(timestamp, filterID);
                } else {
                    cache->setUserPropertyTimestamp(timestamp, filterID);
                }
            } else if (*answer && (filter.isDynamic || scoped)) {
                entry->keepLatestDynamic(filterID, timestamp);
            }
            if (kind == Kind::Event) {
                // An event filter that has been true stays true until it is cleared.
                written = *answer || alreadyTrue;
            } else {
                // The condition groups as (answer or (dynamic and not scoped)), then picks a side.
                // For a stored true and a new false, a dynamic unscoped filter writes false, while
                // a scoped or plain one keeps true. A new true is written in each case.
                written = *answer || (filter.isDynamic && !scoped) ? *answer : alreadyTrue;
            }
        }
        result.hasCurrentData = true;
        result.current.writeFilter(filterID, written);
        entry->updated = true;
    }
    std::vector<std::shared_ptr<DAVAudienceResult>> changed;
    for (auto& entry : entries) {
        // Entries without a written bit are left alone, so their stored time lists are not rebuilt
        // either.
        if (!entry.updated) continue;
        // With dynamic filters on a write gives the dynamic list (empty when there are no
        // times) and the audience's sequence list when it has a cache; off, neither.
        DAVAudienceResultData& current = entry.result->current;
        std::vector<DAVAudienceResultData::SequenceTimestamps> sequenceList;
        if (dynamicFilters) {
            if (!entry.dynamicInPlace) {
                current.dynamicTimestamps = DAVConvertDictionaryToDynamicFilterResultTimestamps(entry.dynamic());
            }
            auto cache = sequenceTimestamps.find(entry.audienceID);
            if (cache != sequenceTimestamps.end() && cache->second) {
                sequenceList = DAVSequenceTimestampsOfCache(*cache->second);
            }
        } else {
            current.dynamicTimestamps.clear();
        }
        // Replaces the old list even when the new one is empty, so stored sequence times do not
        // outlive a write made without a cache.
        current.sequenceTimestamps = std::move(sequenceList);
        if (entry.kept) {
            // Set only when the step had no result for this audience; the step takes ownership
            // here, and later passes then find it.
            if (entry.made) entry.kept->result = std::move(entry.made);
            entry.kept->changed = true;
            entry.kept->timesWritten = true;
        } else {
            // Outside a step made holds the result in every case, whether it was read or newly
            // created.
            changed.push_back(std::move(entry.made));
        }
    }
    // Also the normal way out in a step, where the changes wait in the kept results for flushStep.
    if (changed.empty()) return true;
    // The same order by audience ID that flushStep uses.
    std::sort(changed.begin(), changed.end(),
              [](const auto& left, const auto& right) { return left->audienceID < right->audienceID; });
    foundation::Error error;
    if (!writeResults(changed, &error)) {
        monitor->logWithLevel(1, texts.writeCode, texts.write, Value(name), DAVErrorObject(error));
        dropStep();
        return false;
    }
    return true;
}

bool DAVAudienceEvaluator::runEventPass(const std::string& name, const DAVAudienceEventParameters& parameters,
                                        const DAVEventAggregates* aggregates, double eventTimestamp,
                                        DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) {
    // The callback holds references to this call's arguments, which is sound because runPass uses
    // it before returning and does not keep it.
    return runPass(
        Kind::Event, name,
        [&](const PreparedFilter& filter) { return filter.eventFilter->evaluate(name, parameters, aggregates); },
        eventTimestamp, cachedSequenceEvaluationTimestamps);
}

// The aggregates may be null here; the raw pointer passes that on to the filters.
bool DAVAudienceEvaluator::evaluateFiltersForEventName(
    const std::string& name, const DAVAudienceEventParameters& parameters,
    const std::shared_ptr<DAVEventAggregates>& aggregates, double eventTimestamp,
    DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) {
    return runEventPass(name, parameters, aggregates.get(), eventTimestamp, cachedSequenceEvaluationTimestamps);
}

bool DAVAudienceEvaluator::evaluateFiltersForPlainEvent(
    const DAVStoredRawEvent& event, const DAVEventAggregates& eventAggregates,
    DAVSequenceEvaluationTimestamps& cachedSequenceEvaluationTimestamps) {
    // Most events have no filters, and most rows are read in place: no event object is made.
    auto filters = filtersForName(Kind::Event, event.name());
    if (!filters) {
        dropStep();
        return false;
    }
    if (filters->empty()) return true;
    // A null pointer means the row cannot be read in place, and the event object is made below
    // instead.
    if (const auto* parameters = event.parametersInPlace()) {
        return runEventPass(event.name(), DAVAudienceEventParameters(*parameters), &eventAggregates, event.timestamp(),
                            cachedSequenceEvaluationTimestamps);
    }
    const auto& made = event.event();
    // Without an event object there is nothing to evaluate; the call counts as done and the step
    // keeps its results.
    if (!made) return true;
    return runEventPass(made->name(), made->parameters(), &eventAggregates, made->timestamp(),
                        cachedSequenceEvaluationTimestamps);
}

bool DAVAudienceEvaluator::evaluateFiltersForUserProperty(
    const std::shared_ptr<DAVUserAttribute>& property,
    DAVSequenceEvaluationTimestamps* cachedSequenceEvaluationTimestamps, double evaluationTimestamp) {
    // Stands in when the caller passes no map. The sequence times are then loaded from the
    // audience's result and written back with it, but are not carried to the caller's next call.
    DAVSequenceEvaluationTimestamps ownTimestamps;
    return runPass(
        Kind::Property, property->name(),
        [&](const PreparedFilter& filter) { return filter.propertyFilter->evaluate(property); }, evaluationTimestamp,
        cachedSequenceEvaluationTimestamps ? *cachedSequenceEvaluationTimestamps : ownTimestamps);
}

bool DAVAudienceEvaluator::evaluateFiltersForNanoUserProperty(
    const NANOMessage& userAttribute, DAVSequenceEvaluationTimestamps* cachedSequenceEvaluationTimestamps,
    std::optional<double> evaluationTime) {
    // The first field present decides, in the order string, double, integer. A string field that
    // is present but cannot be read leaves the value null, without trying the numeric fields.
    DAVValueRef value;
    if (NANOHasField(userAttribute, DAVPBUserAttribute::string_value)) {
        if (auto text = NANOGetString(userAttribute, DAVPBUserAttribute::string_value)) {
            value = DAVValue::initWithString(*text);
        }
    } else if (NANOHasField(userAttribute, DAVPBUserAttribute::double_value)) {
        value = DAVValue::initWithDouble(NANOGetDouble(userAttribute, DAVPBUserAttribute::double_value));
    } else if (NANOHasField(userAttribute, DAVPBUserAttribute::int_value)) {
        value = DAVValue::initWithInt64(NANOGetInt64(userAttribute, DAVPBUserAttribute::int_value));
    }
    // Milliseconds to seconds; the conversion to double comes first so the fraction survives, as
    // 1500 gives 1.5.
    const double setTime = double(NANOGetInt64(userAttribute, DAVPBUserAttribute::set_time_ms)) / 1000.0;
    auto property = value ? DAVUserAttribute::initWithOrigin(
                                "", NANOGetString(userAttribute, DAVPBUserAttribute::name).value_or(""), value, setTime)
                          : nullptr;
    // Reached when no value could be taken or when the attribute could not be made. It is treated
    // like any failed pass, so the step's unwritten results go too.
    if (!property) {
        DAVMeasurementMonitor()->logWithLevel(1, 6039, "Could not convert user property from nano format.");
        dropStep();
        return false;
    }
    // A given evaluation time replaces the set time only as the time recorded for true filters;
    // the property itself keeps its own set time.
    return evaluateFiltersForUserProperty(property, cachedSequenceEvaluationTimestamps,
                                          evaluationTime.value_or(setTime));
}
