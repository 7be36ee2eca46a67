/*
 * Decides from the app's Info.plist whether screen reporting is on, and builds the event
 * parameters that describe the screen before the current one. Neither function keeps state, so a
 * caller gets an answer from the bundle or the given screen each time.
 */
#include "measurement/reporters/DAVScreenReporting.h"

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/Bundle.h"

using foundation::Value;

bool DAVIsScreenReportingEnabled() {
    auto bundle = foundation::Bundle::mainBundle();
    if (!bundle) return true;
    auto value = bundle->objectForInfoDictionaryKey(kDAVScreenReportingEnabledPlistKey);
    // A first key that is present but not a number still hides the second one, and reporting is
    // then on.
    if (!value) value = bundle->objectForInfoDictionaryKey(kDAVAutomaticScreenReportingEnabledPlistKey);
    return !value || !value->isNumber() || value->boolValue();
}

foundation::Dictionary DAVPreviousScreenParameters(const DAVScreen& screen) {
    const auto& className = screen.className();
    DAVDataTypeValidator::Failure failure = DAVValidationFailureNone;
    if (!className || !DAVDataTypeValidator::isValidScreenParameterValue(Value(*className), &failure)) return {};
    foundation::Dictionary parameters{{"_pc", DAVValueObject(DAVValue::initWithString(*className))},
                                      {"_pi", DAVValueObject(DAVValue::initWithInt64(screen.instanceID()))}};
    const auto& name = screen.name();
    // An invalid name drops only "_pn"; the class and the instance ID are still returned.
    if (name && DAVDataTypeValidator::isValidScreenParameterValue(Value(*name), &failure)) {
        parameters["_pn"] = DAVValueObject(DAVValue::initWithString(*name));
    }
    return parameters;
}
