/*
 * Records in a parameter dictionary what was dropped or changed, or reports it as an internal
 * event. Both routes share DAVAddErrorValueAndLengthParameters for the text and its length. The
 * dictionary route stores the code as a DAVValue and respects an error already present; the event
 * route starts from a fresh dictionary and stores the code as a plain number.
 */
#include "measurement/foundation/DAVErrorEvents.h"

#include <algorithm>

#include "measurement/foundation/DAVInterop.h"
#include "measurement/foundation/DAVValue.h"
#include "platform/foundation/Text.h"

namespace {

constexpr const char kErrorEventOrigin[] = "auto";
constexpr const char kErrorEventName[] = "_err";

int64_t codePointLength(const foundation::Value& object) {
    return object.string() ? int64_t(foundation::codePointCount(*object.string())) : 0;
}

void logInternalErrorEvent(foundation::Dictionary parameters) {
    DAVLogInternalEvent(kErrorEventOrigin, kErrorEventName, std::move(parameters));
}

}  // namespace

void DAVAddErrorParameter(foundation::Dictionary& parameters, DAVErrorEventCode code) {
    if (parameters.count(kDAVErrorParameterCode)) return;
    parameters[kDAVErrorParameterCode] = DAVValueObject(DAVValue::initWithInt64(code));
}

void DAVAddErrorParameters(foundation::Dictionary& parameters, DAVErrorEventCode code, const foundation::Value& value,
                           int32_t maxLength, const foundation::Value& lengthSource) {
    // All three names are tested before the first write, so a new code can't end up beside the
    // value or length of an earlier error.
    if (parameters.count(kDAVErrorParameterValue) || parameters.count(kDAVErrorParameterLength) ||
        parameters.count(kDAVErrorParameterCode)) {
        return;
    }
    DAVAddErrorParameter(parameters, code);
    // Clamped before the cast: -1 would otherwise turn into 4294967295 and nothing would be cut.
    DAVAddErrorValueAndLengthParameters(parameters, value, uint32_t(std::max(maxLength, 0)), lengthSource);
}

void DAVAddErrorValueAndLengthParameters(foundation::Dictionary& parameters, const foundation::Value& value,
                                         uint32_t maxLength, const foundation::Value& lengthSource) {
    if (parameters.count(kDAVErrorParameterValue) || parameters.count(kDAVErrorParameterLength)) return;
    std::string text = value.string() ? *value.string() : value.isNull() ? "(nil)" : DAVClassNameOfObject(value);
    // Cut by code points, so a character outside the Basic Multilingual Plane stays whole;
    // bytes that are no UTF-8 become U+FFFD, as the platform's strings read them.
    const size_t length = foundation::codePointCount(text);
    if (length > maxLength) {
        // The dots come on top of the limit: with maxLength 5, "abcdefg" becomes "abcde...", eight
        // code points.
        text = foundation::prefixOfCodePoints(text, maxLength) + "...";
    } else if (!foundation::isValidUTF8(text)) {
        // Asking for the full length cuts nothing; the call is there to replace the malformed
        // bytes.
        text = foundation::prefixOfCodePoints(text, length);
    }
    parameters[kDAVErrorParameterValue] = DAVValueObject(DAVValue::initWithString(std::move(text)));
    if (!lengthSource.isNull()) {
        parameters[kDAVErrorParameterLength] = DAVValueObject(DAVValue::initWithInt64(codePointLength(lengthSource)));
    }
}

void DAVLogErrorEventWithCode(DAVErrorEventCode code) {
    if (code == DAVErrorEventCodeNoError) return;
    logInternalErrorEvent({{kDAVErrorParameterCode, foundation::Value(int64_t(code))}});
}

void DAVLogErrorEventWithParameters(DAVErrorEventCode code, const foundation::Value& value, int32_t maxLength,
                                    const foundation::Value& lengthSource) {
    if (code == DAVErrorEventCodeNoError) return;
    foundation::Dictionary parameters{{kDAVErrorParameterCode, foundation::Value(int64_t(code))}};
    // For codes other than these two, a length is reported only when it breaks the limit: with
    // maxLength 40, a source of 45 code points gives "_el" 45 and one of 10 gives none.
    const bool lengthCounts = !lengthSource.isNull() && (code == DAVErrorEventCodeInvalidParameterValue ||
                                                         code == DAVErrorEventCodeUserPropertyValueTooLong ||
                                                         codePointLength(lengthSource) > maxLength);
    DAVAddErrorValueAndLengthParameters(parameters, value, uint32_t(std::max(maxLength, 0)),
                                        lengthCounts ? lengthSource : foundation::Value());
    logInternalErrorEvent(std::move(parameters));
}
