// Feeds arbitrary bytes, as names, values and error texts, to every rule of the validator
// and to the error-parameter functions. Nothing may crash, and what they write must hold:
// a refusal always names its reason, and an error value is never longer than its limit
// plus "...".

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "platform/foundation/Text.h"

using measurementfuzz::check;

namespace {

using Check = bool (*)(const foundation::Value&, DAVValidationFailureCode*);

// Runs one rule and checks that its answer and its failure code agree in both directions: an
// acceptance has to write None, a refusal any other known code.
void validate(Check rule, const foundation::Value& subject) {
    // Starts at a value that is no known code, so a rule that forgets to write one is noticed: an
    // acceptance then breaks the first check, a refusal the range check.
    auto failure = DAVValidationFailureCode(-1);
    const bool valid = rule(subject, &failure);
    check(valid == (failure == DAVValidationFailureNone), "a refusal names its reason");
    check(failure >= DAVValidationFailureNone && failure <= DAVValidationFailureNotCurrencyCode, "known failure");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    measurementfuzz::useScratchContainer("validation-fuzzer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built from pointer and length, so zero bytes and broken UTF-8 inside the input reach the
    // rules unchanged.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const foundation::Value name(text);
    const foundation::Value value = DAVValueObject(DAVValue::initWithString(text));

    // The name rules get the bytes as a bare string; the value rules further down get them wrapped
    // as a DAVValue, the form values have inside parameter dictionaries.
    for (Check rule :
         {&DAVDataTypeValidator::isValidPublicEventName, &DAVDataTypeValidator::isValidPublicEventParameterName,
          &DAVDataTypeValidator::isValidInternalEventOrigin, &DAVDataTypeValidator::isValidForwardedEventOrigin,
          &DAVDataTypeValidator::isValidInternalEventName, &DAVDataTypeValidator::isValidInternalEventParameterName,
          &DAVDataTypeValidator::isValidPublicUserAttributeName,
          &DAVDataTypeValidator::isValidInternalUserAttributeName, &DAVDataTypeValidator::isValidScreenParameterValue,
          &DAVDataTypeValidator::isValidConditionalUserPropertyOrigin,
          &DAVDataTypeValidator::isValidConditionalUserPropertyName}) {
        validate(rule, name);
    }
    for (Check rule : {&DAVDataTypeValidator::isValidPublicEventParameterValue,
                       &DAVDataTypeValidator::isValidInternalEventParameterValue,
                       &DAVDataTypeValidator::isValidPublicUserAttributeValue,
                       &DAVDataTypeValidator::isValidConditionalUserPropertyValue,
                       &DAVDataTypeValidator::isValidNumericValue, &DAVDataTypeValidator::isValidCurrencyCode}) {
        validate(rule, value);
    }
    // Called directly because the extra name argument does not fit the Check pointer type. Neither
    // the answer nor the code is looked at, so this call only has to return.
    DAVValidationFailureCode failure;
    (void)DAVDataTypeValidator::isValidInternalUserAttributeValue(value, text, &failure);

    // The first byte doubles as the limit and as the start of the text, giving 0 to 63: "A" is 65,
    // so the limit is 1. Empty input has no first byte and takes 0.
    const uint32_t maxLength = size ? data[0] % 64 : 0;
    foundation::Dictionary parameters;
    DAVAddErrorParameters(parameters, DAVErrorEventCodeInvalidParameterValue, name, int32_t(maxLength), name);
    auto errorValue = DAVValueFromObject(parameters.at(kDAVErrorParameterValue))->stringValue();
    check(errorValue && foundation::isValidUTF8(*errorValue), "the error value is text");
    // Counted in code points, not bytes, so multi-byte characters do not break the bound. Ten
    // letters "A" have the limit 1 and may leave at most 4 code points, the last three for the
    // dots.
    check(foundation::codePointCount(*errorValue) <= maxLength + 3, "the error value is cut");
    DAVLogErrorEventWithParameters(DAVErrorEventCodeInvalidEventName, name, int32_t(maxLength), name);
    measurementfuzz::waitForReports();
    return 0;
}
