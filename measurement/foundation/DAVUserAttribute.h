#pragma once
// DAVUserAttribute: one user property as the engine keeps and uploads it: who set it
// (origin, not checked), its name, its value and when it was last set (seconds since
// 1970). Immutable.
//
// initWithOrigin answers null when the name fails the internal user-property name rule
// (1 to 24 letters, digits and "_") or the value the internal user-property value rule
// (a value; a string of 1 to 36 code points, 1 to 256 for "_id"); the validator's lines
// say why (DAVDataTypeValidator.h).
//
// protoUserAttribute: a new upload message (the class registered as "DAVPBUserAttribute",
// DAVInterop.h) with the name, the value in the field of its kind (string, int64 or
// double; never the float) and the set time in milliseconds (DAVMillisecondsFromSeconds);
// null when no such class is registered.
// Safe to share between threads.

#include <memory>
#include <string>

#include "measurement/foundation/DAVValue.h"
#include "nano/NANOAccessors.h"

class DAVUserAttribute {
public:
    static std::shared_ptr<DAVUserAttribute> initWithOrigin(std::string origin, std::string name, DAVValueRef value,
                                                            double lastSetTimestamp);

    // The name is not empty and does not start with "_".
    bool isPublic() const;
    NANOMessage protoUserAttribute() const;

    const std::string& origin() const { return origin_; }
    const std::string& name() const { return name_; }
    const DAVValueRef& value() const { return value_; }
    double lastSetTimestamp() const { return lastSetTimestamp_; }

    DAVUserAttribute(std::string origin, std::string name, DAVValueRef value, double lastSetTimestamp)
        : origin_(std::move(origin)), name_(std::move(name)), value_(std::move(value)),
          lastSetTimestamp_(lastSetTimestamp) {}

private:
    const std::string origin_;
    const std::string name_;
    const DAVValueRef value_;
    const double lastSetTimestamp_;
};
