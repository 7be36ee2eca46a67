#pragma once
// What the event intake leaves behind, for the tests that drive it through the engine and those
// that build it on the engine's parts alone: the raw events stored, read back from their rows,
// and the internal events (error events above all) logged through the analytics layer's sink.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/foundation/DAVEvent.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {

// A raw event the intake stored: its row's name, time and real-time flag, and the event
// decoded from its bytes.
struct StoredEvent {
    std::string name;
    bool isRealtimeRow = false;
    std::shared_ptr<DAVEvent> event;
    double timestamp = 0;
};

// The stored raw events in arrival order. On the database's queue.
inline std::vector<StoredEvent> storedRawEvents(DAVDatabase& database) {
    std::vector<StoredEvent> events;
    auto rows = database.sqliteStore()->recordsForQuery(
        "SELECT rowid, name, timestamp, is_realtime, metadata_fingerprint, data FROM raw_events ORDER BY rowid", {},
        nullptr);
    for (const auto& row : rows.value_or(std::vector<foundation::Dictionary>())) {
        foundation::Error error;
        auto data = DAVRawEventsTable::rawEventDataFromDictionary(&row, &error);
        events.push_back({row.at("name").stringOr(), row.at("is_realtime").longLongValue() != 0,
                          data ? data->rawEvent() : nullptr, row.at("timestamp").doubleValue()});
    }
    return events;
}

// A class "DAVAnalytics" whose internal-event entry records, in order, each event logged through
// the sink instead of logging it: its name, its "_err" code (0 without one) and its parameters.
// The test registers it (runtime::ScopedClass) for as long as the vectors live.
inline std::shared_ptr<runtime::Class> internalEventRecorder(std::vector<std::string>& names,
                                                             std::vector<int64_t>& errorCodes,
                                                             std::vector<foundation::Dictionary>& parameters) {
    auto analytics = std::make_shared<runtime::Class>("DAVAnalytics");
    analytics->addClassMethod<void(std::string, std::string, foundation::Dictionary)>(
        "logInternalEventWithOrigin:name:parameters:",
        [&names, &errorCodes, &parameters](std::string, std::string name, foundation::Dictionary logged) {
            names.push_back(name);
            auto code = logged.find("_err");
            errorCodes.push_back(code == logged.end() ? 0 : code->second.longLongValue());
            parameters.push_back(std::move(logged));
        });
    return analytics;
}

}  // namespace vedtest::measurement
