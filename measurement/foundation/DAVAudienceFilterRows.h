#pragma once
// The stored audience filters and their results, as rows of the tables "event_filters"
// (DAVEventFilter), "property_filters" (DAVPropertyFilter) and "audience_filter_values"
// (DAVFilterResult). Plain immutable values, stored as given without checks; `data` and
// the results are serialised messages (EventFilter, PropertyFilter, ResultData).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// What a stored event filter and a stored property filter both hold; each names the
// event or property it watches in its own terms.
class DAVAudienceFilterRow {
public:
    int32_t audienceID() const { return audienceID_; }
    int32_t filterID() const { return filterID_; }
    const foundation::Data& data() const { return data_; }
    bool isSessionScoped() const { return sessionScoped_; }

protected:
    DAVAudienceFilterRow(int32_t audienceID, int32_t filterID, std::string watchedName, foundation::Data data,
                         bool sessionScoped)
        : sessionScoped_(sessionScoped), audienceID_(audienceID), filterID_(filterID),
          watchedName_(std::move(watchedName)), data_(std::move(data)) {}

    const std::string& watchedName() const { return watchedName_; }

private:
    const bool sessionScoped_;
    const int32_t audienceID_;
    const int32_t filterID_;
    const std::string watchedName_;
    const foundation::Data data_;
};

class DAVEventFilter : public DAVAudienceFilterRow {
public:
    DAVEventFilter(int32_t audienceID, int32_t filterID, std::string eventName, foundation::Data data,
                   bool sessionScoped)
        : DAVAudienceFilterRow(audienceID, filterID, std::move(eventName), std::move(data), sessionScoped) {}

    const std::string& eventName() const { return watchedName(); }
};

class DAVPropertyFilter : public DAVAudienceFilterRow {
public:
    DAVPropertyFilter(int32_t audienceID, int32_t filterID, std::string propertyName, foundation::Data data,
                      bool sessionScoped)
        : DAVAudienceFilterRow(audienceID, filterID, std::move(propertyName), std::move(data), sessionScoped) {}

    const std::string& propertyName() const { return watchedName(); }
};

class DAVFilterResult {
public:
    DAVFilterResult(int32_t audienceID, std::optional<foundation::Data> currentResults,
                    std::optional<foundation::Data> previousResults)
        : audienceID_(audienceID), currentResults_(std::move(currentResults)),
          previousResults_(std::move(previousResults)) {}

    int32_t audienceID() const { return audienceID_; }
    const std::optional<foundation::Data>& currentResults() const { return currentResults_; }
    const std::optional<foundation::Data>& previousResults() const { return previousResults_; }

private:
    const int32_t audienceID_;
    const std::optional<foundation::Data> currentResults_;
    const std::optional<foundation::Data> previousResults_;
};
