#pragma once
// DAVEvent: one measurement event: origin, name, time (seconds since 1970), the time of
// the previous event of the same name (0: none) and its parameters (name → DAVValue
// object, DAVValue.h). The parameters always hold "_o" = the origin; the marks live there
// too: "_c" conversion, "_r" real-time, "_dbg" debug (int64 1 each).
//
// Creation (initWithOrigin) answers null, with only the validator's lines (DAVDataTypeValidator.h):
// - the origin must be a forwarded origin ("<internal name>+vtm"); failing only for want
//   of the suffix, it must be an internal origin (1 to 32 letters, digits, "_");
// - the name must be a public event name when isPublic, and always an internal one.
// A previous time later than the time logs 16002 at level 4 and creation goes on.
// The parameters are normalised (below), copied, "_o" set to the origin, and a conversion
// whose parameters DAVValidateConversionEventParameters refuses loses its "_c".
//
// Normalisation (normalizedParametersForParameters), key by key in key order: a key that
// fails isValidParameterKey is dropped; a value that is no number, string or DAVValue is
// dropped with 16000 at level 4; a public event's string values may hold 100 code points,
// every event's 256 (a longer one is dropped and, as the first error, records "_err" 4,
// "_ev" the key, "_el" the value's length); "_ev" is never dropped for its length but cut
// to 256 code points plus "..." with "_el" its length (a value already cut, 259 ending in
// "...", stays). Numbers and strings become DAVValues. Beyond 25 public keys, public keys
// are dropped from the end of the key order down to 25, "_err" 5 is recorded and 16001
// "Event cannot contain more than 25 parameters" logged at level 1. Internal keys are
// neither counted nor dropped. Only the first error of an event is recorded
// (DAVErrorEvents.h). An empty input answers nothing.
//
// isValidParameterKey: a public name for public events (no reserved prefix), always an
// internal one; a refused key records, as the first error, "_err" 14 (reserved) or 3 and
// "_ev" the key (its class name when not a string) cut to 40 code points, "_el" its length
// only when longer.
//
// Copies (copy, copyWithPreviousTimestamp, copyWithParameters) are created again as
// internal events, so they are validated and normalised again.
//
// Marks: setConversion YES sets "_c" when DAVValidateConversionEventParameters accepts the
// parameters (and removes an "_err" 10), NO removes "_c" and records "_err" 10; isRealtime
// of an "_r" that is not an int64 logs 16006 at level 1 and answers NO.
//
// addScreenParameters: adds "_sc", "_si" and an optional "_sn" (strings, numbers or
// DAVValues) unless the event has any of them already; "_sc" and "_sn" must be screen
// values (1 to 100 code points; else 16003 / 16004 at level 4), "_si" an int64 DAVValue or
// a number. YES when they were added.
//
// protoEvent: an upload message ("DAVPBEvent" by class name, DAVInterop.h): name, time and
// (above 2.220446049250313e-16 s) previous time in milliseconds (DAVMillisecondsFromSeconds),
// one "DAVPBEventParam" per parameter in key order with the value in the field of its kind;
// a parameter that is no DAVValue is skipped with 16005 at level 1. Null without the classes.
// initWithEventProto reads one back: a parameter without a name is skipped (15000, level 1);
// "_o" without text answers null (15001, level 1); a parameter without a string, int64 or
// double value is skipped (15002, level 4); no "_o" answers null.
//
// DAVEventParamProtoValue: the value a "DAVPBEventParam" holds, as a DAVValue object: its
// text when it has one, else its int64, else its double; nothing when it holds none.
//
// Not thread-safe: an event is used by one thread at a time (the marks change it in place).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "measurement/foundation/DAVValue.h"
#include "nano/NANOAccessors.h"
#include "platform/foundation/Value.h"

// At or below this a previous time is no time at all (the double epsilon): the encoding
// leaves it out.
inline constexpr double kDAVEventNoPreviousTimestamp = 2.220446049250313e-16;

std::optional<foundation::Value> DAVEventParamProtoValue(const NANOMessage& param);

class DAVEvent {
public:
    static std::shared_ptr<DAVEvent> initWithOrigin(const foundation::Value& origin, bool isPublic,
                                                    const foundation::Value& name, double timestamp,
                                                    double previousTimestamp, const foundation::Dictionary& parameters);
    static std::shared_ptr<DAVEvent> initWithEventProto(const NANOMessage& eventProto);

    std::shared_ptr<DAVEvent> copy() const;
    std::shared_ptr<DAVEvent> copyWithPreviousTimestamp(double previousTimestamp) const;
    std::shared_ptr<DAVEvent> copyWithParameters(const foundation::Dictionary& parameters) const;

    bool isConversion() const;
    void setConversion(bool conversion);
    bool isRealtime() const;
    void setRealtime(bool realtime);
    bool isDebug() const;
    void setDebug(bool debug);
    [[nodiscard]] bool addScreenParameters(const foundation::Dictionary& screenParameters);
    NANOMessage protoEvent() const;

    const std::string& origin() const { return origin_; }
    const std::string& name() const { return name_; }
    double timestamp() const { return timestamp_; }
    double previousTimestamp() const { return previousTimestamp_; }
    const foundation::Dictionary& parameters() const { return parameters_; }

    static std::optional<foundation::Dictionary> normalizedParametersForParameters(
        const foundation::Dictionary& parameters, bool isPublicEvent);
    static bool isValidParameterKey(const foundation::Value& key, bool isPublicEvent,
                                    foundation::Dictionary& errorParameters);

    DAVEvent(std::string origin, std::string name, double timestamp, double previousTimestamp,
             foundation::Dictionary parameters)
        : parameters_(std::move(parameters)), origin_(std::move(origin)), name_(std::move(name)), timestamp_(timestamp),
          previousTimestamp_(previousTimestamp) {}

private:
    bool hasInt64One(const char* key) const;

    foundation::Dictionary parameters_;
    const std::string origin_;
    const std::string name_;
    const double timestamp_;
    const double previousTimestamp_;
};

// The number of keys that are public names (DAVEventUtilIsPublicName).
int DAVEventPublicParameterCount(const foundation::Dictionary& parameters);
// YES when the event is named "_err"; an empty name, or no event, logs 18004 "Unable to
// check the event name. Name is empty" at level 1 and answers NO.
bool DAVEventUtilIsErrorEvent(const std::shared_ptr<const DAVEvent>& event);
