#pragma once
// DAVStoredRawEvent: a row of "raw_events" as bundling takes it into an upload bundle.
//
// Made from a row (fromRow), it is what DAVRawEventsTable::rawEventDataFromDictionary reads from
// the row: the same refusals with the same errors and log lines, the same event, the same
// encoding. Most rows are read in place, without making the event object: those whose
// stored bytes hold only what re-creating their event keeps as it is. That is, the message
// has only parameters, the time and at most one previous time, not later than the row's
// time; each parameter has a name and exactly one string (valid UTF-8, 1 to 256 code
// points), int64 or double value; names come in strictly ascending byte order and are 1 to
// 40 ASCII letters, digits or underscores; "_o" is a string that makes a valid origin (1 to
// 32 such characters, "+vtm" may follow); at most 25 names do not start with "_"; there is
// no "_c", and "_r" only as int64 1; the row's name is a valid internal event name in ASCII,
// its row ID not negative. Every other row is read by rawEventDataFromDictionary itself,
// and its event object is kept.
//
// event() makes the event object on first use, as the row (with any previous time set
// since) would give it; from then on every answer comes from that object, and changes to
// it (its marks) are what the encoding carries. The encoding is the event's protoEvent()
// bytes: written straight from the row's values while no event object was needed.
//
// Not thread-safe: one bundling step uses it, on the measurement worker queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/foundation/DAVEvent.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/Value.h"

class DAVStoredRawEvent {
public:
    // Null with `error` set when the row makes no event.
    static std::unique_ptr<DAVStoredRawEvent> fromRow(const foundation::Dictionary& row, foundation::Error* error);

    int64_t rowID() const { return rowID_; }
    const std::string& name() const;
    double timestamp() const;
    bool isRealtime() const;
    bool isConversion() const;
    bool hasParameter(std::string_view name) const;
    // The parameter's value when it is an int64.
    std::optional<int64_t> int64Parameter(std::string_view name) const;

    // The event object (made on first use; null only when making it failed).
    const std::shared_ptr<DAVEvent>& event() const;
    // The event becomes its copy with this previous time (copyWithPreviousTimestamp; the
    // event stays as it is when the copy is refused).
    void setPreviousTimestamp(double previousTimestamp);

    // The event's Event message (DAVPBEvent), a new one; null when it cannot be made.
    NANOMessage protoEvent() const;
    // The size of the event's encoding, and the encoding appended to `out`; false (with
    // `out` as it was) when the event has no encoding.
    std::optional<size_t> encodedSize() const;
    [[nodiscard]] bool appendEncoding(foundation::Data& out) const;

    // A parameter read in place from the row's bytes.
    struct Parameter {
        enum class Kind { String, Int64, Double };
        std::string_view name;
        Kind kind = Kind::Int64;
        std::string_view text;
        int64_t integer = 0;
        double real = 0;
    };
    // The parameters read in place (ascending names, "_o" among them: the names and values
    // of the event object's parameters); null once the event object is made.
    const std::vector<Parameter>* parametersInPlace() const { return event_ ? nullptr : &parameters_; }

    DAVStoredRawEvent(int64_t rowID, std::string name, double timestamp, foundation::Data bytes);

private:
    bool readInPlace();
    const Parameter* parameterNamed(std::string_view name) const;
    template <class Sink>
    void writeEncoding(Sink& sink) const;

    const int64_t rowID_;
    // What the row holds while no event object was made (bytes_ backs the views).
    std::string name_;
    double timestamp_ = 0;
    double previousTimestamp_ = 0;
    foundation::Data bytes_;
    std::string_view origin_;
    std::vector<Parameter> parameters_;
    // The event object once made.
    mutable std::shared_ptr<DAVEvent> event_;
};
