/*
 * Gathers one screen's event parameters in stages, from instance ID to class to name, and an early
 * return hands back what is collected so far.
 */
#include "measurement/engine/DAVScreen.h"

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/DAVValue.h"

using foundation::Value;

foundation::Dictionary DAVScreenParameters(const DAVScreen& screen) {
    foundation::Dictionary parameters{{"_si", DAVValueObject(DAVValue::initWithInt64(screen.instanceID()))}};
    const auto& className = screen.className();
    // The null test comes first, so the later dereferences of the class name always have a value.
    if (!className || className->empty()) {
        DAVMeasurementMonitor()->logWithLevel(4, 31014, "Screen class name is empty");
        return parameters;
    }
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!DAVDataTypeValidator::isValidScreenParameterValue(Value(*className), &failure)) {
        DAVMeasurementMonitor()->logWithLevel(4, 31015, "Screen class name is invalid. Error code",
                                              Value(int64_t(failure)));
        return parameters;
    }
    parameters["_sc"] = DAVValueObject(DAVValue::initWithString(*className));
    const auto& name = screen.name();
    // The second check starts from a cleared code, which nobody reads afterwards: a rejected name
    // only loses its own parameter, and the class already stored stays.
    failure = DAVValidationFailureNone;
    if (name && DAVDataTypeValidator::isValidScreenParameterValue(Value(*name), &failure)) {
        parameters["_sn"] = DAVValueObject(DAVValue::initWithString(*name));
    }
    return parameters;
}
