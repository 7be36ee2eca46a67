#pragma once
// DAVMainEventsTable: the main events of decomposed events, each kept with the number of its
// pieces still to evaluate (main_event_params), over the measurement database's connection.
// Errors are DAVDatabase's (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVEvent.h"

class DAVMainEventsTable {
public:
    struct MainEventAndChildCount {
        std::shared_ptr<DAVEvent> mainEvent;
        int64_t childrenToProcess = 0;
    };

    explicit DAVMainEventsTable(DAVDatabase& database) : database_(database) {}

    // Nothing without an error when no row has the ID. Code 3 when the query fails, and also
    // for a row whose event does not decode or whose count is missing: then `*unusableRow`
    // (when given) is set too, as such a row never reads better and can only be deleted.
    std::optional<MainEventAndChildCount> mainEventAndChildCountPairWithEventID(int64_t eventID,
                                                                                foundation::Error* error,
                                                                                bool* unusableRow = nullptr);
    // Writes the row of the ID, replacing one there is.
    [[nodiscard]] bool updateComplexEventForAudienceEvaluationWithEventID(int64_t eventID, int64_t childEventCount,
                                                                          const DAVEvent* mainEvent,
                                                                          foundation::Error* error);
    [[nodiscard]] bool deleteComplexEventForAudienceEvaluationWithEventID(int64_t eventID, foundation::Error* error);

private:
    DAVDatabase& database_;
};
