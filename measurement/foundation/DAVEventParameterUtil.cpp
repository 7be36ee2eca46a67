/*
 * Picks the screen entries out of an event's parameters and checks the value and currency pair of
 * a conversion event. The screen helpers only read their input, while the conversion check edits
 * the caller's dictionary in place: it takes a rejected amount out and leaves an error record
 * there. No state is kept between calls.
 */
#include "measurement/foundation/DAVEventParameterUtil.h"

#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"

namespace {

constexpr const char* kScreenParameters[] = {"_sn", "_sc", "_si"};
constexpr const char kConversionValueParameter[] = "value";
constexpr const char kConversionCurrencyParameter[] = "currency";

// Looks the key up with find on a const dictionary, so a missing key yields a nil Value and adds
// no entry.
foundation::Value parameterOrNil(const foundation::Dictionary& parameters, const char* key) {
    auto found = parameters.find(key);
    return found == parameters.end() ? foundation::Value() : found->second;
}

}  // namespace

bool DAVHasScreenParameters(const foundation::Dictionary& parameters) {
    for (const char* key : kScreenParameters) {
        if (parameters.count(key)) return true;
    }
    return false;
}

foundation::Dictionary DAVExtractScreenParameters(const foundation::Dictionary& parameters) {
    foundation::Dictionary screen;
    for (const char* key : kScreenParameters) {
        // Only keys that are present are copied, so an absent one does not turn up as a nil entry.
        if (auto found = parameters.find(key); found != parameters.end()) screen.emplace(key, found->second);
    }
    return screen;
}

bool DAVValidateConversionEventParameters(foundation::Dictionary& parameters) {
    if (!parameters.count(kConversionValueParameter)) return true;
    // The number is checked before the currency, so an event with both wrong records 18 and not
    // 19.
    if (!DAVDataTypeValidator::isValidNumericValue(parameters.at(kConversionValueParameter), nullptr)) {
        parameters.erase(kConversionValueParameter);
        DAVAddErrorParameters(parameters, DAVErrorEventCodeValueIsNotNumeric,
                              foundation::Value(kConversionValueParameter),
                              kDAVDataTypeInternalEventParameterMaxValueLength, foundation::Value());
        return false;
    }
    if (!DAVDataTypeValidator::isValidCurrencyCode(parameterOrNil(parameters, kConversionCurrencyParameter), nullptr)) {
        DAVMeasurementMonitor()->logWithLevel(3, 18014,
                                              "Value parameter discarded. You must also supply a 3-letter ISO_4217 "
                                              "currency code in the currency parameter.");
        // Only the amount is erased here; the currency entry is left in place.
        parameters.erase(kConversionValueParameter);
        DAVAddErrorParameters(parameters, DAVErrorEventCodeCurrencyCodeIsMissingOrInvalid,
                              foundation::Value(kConversionCurrencyParameter),
                              kDAVDataTypeInternalEventParameterMaxValueLength, foundation::Value());
        return false;
    }
    return true;
}
