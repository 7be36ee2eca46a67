// Takes arbitrary bytes in as a deep link opened by another app or a web page, as the engine
// does before it reports a campaign: the URL, its query's arguments, the campaign check and
// the event parameters. Nothing may crash; only the nine campaign keys with non-empty text
// become parameters, and a link that passes the check gives one of its four naming keys.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "measurement/engine/DAVCampaignParameters.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVQueryString.h"
#include "measurement/foundation/fuzz/Check.h"
#include "platform/foundation/URL.h"

using measurementfuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto url = foundation::URL::fromString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!url) return 0;
    const auto urlParams = dav_dictionaryWithHttpArgumentsString(url->query().value_or(""));
    const bool valid = DAVMeasurement::isValidCampaignURLParamDictionary(urlParams);
    const auto parameters = DAVCampaignEventParameters(urlParams);
    static const std::set<std::string> kParameterNames{"aclid", "anid",   "campaign", "content", "cp1",
                                                       "gclid", "medium", "source",   "term"};
    for (const auto& [name, value] : parameters) {
        check(kParameterNames.count(name) == 1, "only campaign parameters");
        check(value.isString() && !value.stringOr().empty(), "non-empty text values");
    }
    const bool named = parameters.count("campaign") || parameters.count("gclid") || parameters.count("medium") ||
                       parameters.count("source");
    check(valid == named, "a valid campaign names itself");
    return 0;
}
