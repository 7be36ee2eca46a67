/*
 * Converts by position: the table must keep the enumerators' order, so that PUT, the third, gives
 * "put".
 */
#include "app/Network/EndPoint/HTTPMethod.h"

namespace {
constexpr std::array<std::string_view, 4> rawValues = {"get", "post", "put", "delete"};
}

std::string_view rawValue(HTTPMethod method) { return rawvalue::rawValueOf(rawValues, method); }

template <>
std::optional<HTTPMethod> fromRawValue<HTTPMethod>(std::string_view rawValue) {
    return rawvalue::caseOf<HTTPMethod>(rawValues, rawValue);
}
