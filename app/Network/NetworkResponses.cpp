/*
 * Holds the message texts in the enumerators' order, since both conversions go by position:
 * badRequest, the third, reads "Bad Request". A new case needs its text at the same place, with
 * the array size raised to match.
 */
#include "app/Network/NetworkResponses.h"

namespace {
constexpr std::array<std::string_view, 7> responseRawValues = {
    "success",
    "You are not authenticated",
    "Bad Request",
    "The request URL is outdated",
    "Network request failed",
    "Response returned with no Data",
    "The response could not be decoded",
};
}  // namespace

std::string_view rawValue(NetworkResponses response) { return rawvalue::rawValueOf(responseRawValues, response); }

template <>
std::optional<NetworkResponses> fromRawValue<NetworkResponses>(std::string_view rawValue) {
    return rawvalue::caseOf<NetworkResponses>(responseRawValues, rawValue);
}
