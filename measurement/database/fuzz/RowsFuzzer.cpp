// Reads arbitrary rows, as a database file written by anything could hold them, into
// audience filters, results and conditional user properties. Nothing may crash; a record
// that comes back and can be stored must give the same record when its row is read again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVDatabaseRows.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "measurement/foundation/fuzz/UploadMessageClasses.h"

using measurementfuzz::check;

namespace {

// One input becomes one loosely typed row, which goes in turn to four readers: event filter,
// property filter, filter result and conditional user property. The order of these names is the
// input format, since each column starts where the one before stopped; inserting or moving a name
// changes what existing inputs mean. Only the conditional user property is compared after a round
// trip through its written form.
constexpr const char* kColumns[] = {"name",
                                    "origin",
                                    "value",
                                    "creation_timestamp",
                                    "triggered_timestamp",
                                    "active",
                                    "trigger_timeout",
                                    "time_to_live",
                                    "trigger_event_name",
                                    "triggered_event",
                                    "timed_out_event",
                                    "expired_event",
                                    "audience_id",
                                    "filter_id",
                                    "event_name",
                                    "property_name",
                                    "data",
                                    "session_scoped",
                                    "current_results",
                                    "previous_results"};

// Each column in turn takes a kind byte and its content: absent, an integer or a real
// (8 bytes), text or a blob (a length byte, then that many bytes).
foundation::Dictionary rowFromBytes(const uint8_t* data, size_t size) {
    foundation::Dictionary row;
    size_t at = 0;
    // Hands back the bytes that are left and their real count, never stepping past the end. With
    // 10 bytes, the cursor at 8 and 8 asked for, it returns 2 and the cursor stops at 10.
    auto take = [&](size_t count) {
        const size_t start = at;
        at = std::min(size, at + count);
        return std::pair{data + start, at - start};
    };
    for (const char* column : kColumns) {
        // Columns the input does not reach stay absent from the row.
        if (at >= size) break;
        const uint8_t kind = data[at++] % 5;
        if (kind == 1 || kind == 2) {
            // Starts at zero so that a number cut short by the end of the input has defined bits
            // in the bytes that were not copied.
            uint64_t bits = 0;
            auto [bytes, count] = take(sizeof bits);
            std::memcpy(&bits, bytes, count);
            double real;
            // Copying the bits lets NaN and the infinities arise, which converting the integer's
            // value would never give.
            std::memcpy(&real, &bits, sizeof real);
            row.emplace(column, kind == 1 ? foundation::Value(int64_t(bits)) : foundation::Value(real));
        } else if (kind == 3 || kind == 4) {
            // The length byte is consumed before take notes its start, so the content begins right
            // after it. A missing length counts as 0.
            auto [bytes, count] = take(at < size ? data[at++] : 0);
            if (kind == 3) {
                // Passing the count keeps zero bytes inside the text, and the text need not be
                // valid UTF-8.
                row.emplace(column, foundation::Value(std::string(reinterpret_cast<const char*>(bytes), count)));
            } else {
                row.emplace(column, foundation::Value(foundation::Data(bytes, bytes + count)));
            }
        }
    }
    return row;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("database-rows-fuzzer");
    measurementfuzz::registerEventMessageClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto row = rowFromBytes(data, size);
    (void)DAVEventFilterFromDictionary(row);
    (void)DAVPropertyFilterFromDictionary(row);
    // The result is written back only to exercise the writer; the outcome is not compared.
    if (auto result = DAVFilterResultFromDictionary(row)) (void)DAVDictionaryFromFilterResult(result.get());
    if (auto record = DAVConditionalUserPropertyFromDictionary(row)) {
        // A record that can be read but not written is accepted and ends here.
        if (auto written = DAVDictionaryFromConditionalUserProperty(record.get())) {
            auto again = DAVConditionalUserPropertyFromDictionary(*written);
            // Values are compared through their descriptions and events by presence alone;
            // timestamps, timeouts and the active flag are outside the comparison.
            check(again && again->name() == record->name() && again->origin() == record->origin() &&
                      again->value()->description() == record->value()->description() &&
                      again->triggerEventName() == record->triggerEventName() &&
                      bool(again->triggeredEvent()) == bool(record->triggeredEvent()) &&
                      bool(again->timedOutEvent()) == bool(record->timedOutEvent()) &&
                      bool(again->expiredEvent()) == bool(record->expiredEvent()),
                  "a stored record reads back the same");
        }
    }
    measurementfuzz::waitForReports();
    return 0;
}
