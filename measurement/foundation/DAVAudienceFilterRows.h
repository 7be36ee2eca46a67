#pragma once
// The stored audience filters and their results, as rows of the tables "event_filters"
// (DAVEventFilter), "property_filters" (DAVPropertyFilter) and "audience_filter_values"
// (DAVFilterResult). Plain immutable values, stored as given without checks; `data` and
// the results are serialised messages (EventFilter, PropertyFilter, ResultData).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DAVEventFilter {
public:
    DAVEventFilter(int32_t audienceID, int32_t filterID, std::string eventName, foundation::Data data, bool sessionScoped)
        : sessionScoped_(sessionScoped),
          audienceID_(audienceID),
          filterID_(filterID),
          eventName_(std::move(eventName)),
          data_(std::move(data)) {}

    int32_t audienceID() const { return audienceID_; }
    int32_t filterID() const { return filterID_; }
    const std::string& eventName() const { return eventName_; }
    const foundation::Data& data() const { return data_; }
    bool isSessionScoped() const { return sessionScoped_; }

private:
    const bool sessionScoped_;
    const int32_t audienceID_;
    const int32_t filterID_;
    const std::string eventName_;
    const foundation::Data data_;
};

class DAVPropertyFilter {
public:
    DAVPropertyFilter(int32_t audienceID, int32_t filterID, std::string propertyName, foundation::Data data,
                      bool sessionScoped)
        : sessionScoped_(sessionScoped),
          audienceID_(audienceID),
          filterID_(filterID),
          propertyName_(std::move(propertyName)),
          data_(std::move(data)) {}

    int32_t audienceID() const { return audienceID_; }
    int32_t filterID() const { return filterID_; }
    const std::string& propertyName() const { return propertyName_; }
    const foundation::Data& data() const { return data_; }
    bool isSessionScoped() const { return sessionScoped_; }

private:
    const bool sessionScoped_;
    const int32_t audienceID_;
    const int32_t filterID_;
    const std::string propertyName_;
    const foundation::Data data_;
};

class DAVFilterResult {
public:
    DAVFilterResult(int32_t audienceID, std::optional<foundation::Data> currentResults,
                    std::optional<foundation::Data> previousResults)
        : audienceID_(audienceID), currentResults_(std::move(currentResults)), previousResults_(std::move(previousResults)) {}

    int32_t audienceID() const { return audienceID_; }
    const std::optional<foundation::Data>& currentResults() const { return currentResults_; }
    const std::optional<foundation::Data>& previousResults() const { return previousResults_; }

private:
    const int32_t audienceID_;
    const std::optional<foundation::Data> currentResults_;
    const std::optional<foundation::Data> previousResults_;
};
