// Takes arbitrary bytes in as a deep link opened by another app or a web page: first as the
// engine reads it before it reports a campaign (the URL, its query's arguments, the campaign
// check and the event parameters), then through a started engine, which reports the
// campaign event through its intake into the database. Nothing may crash; only the nine
// campaign keys with non-empty text become parameters, and a link that passes the check
// gives one of its four naming keys. The stored events go after each input.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "measurement/engine/DAVCampaignParameters.h"
#include "measurement/engine/fuzz/FuzzEngine.h"
#include "measurement/foundation/DAVQueryString.h"
#include "platform/foundation/URL.h"

using measurementfuzz::check;

namespace {

std::shared_ptr<DAVMeasurement>* engine;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Uploads the events lead to stay on loopback, where nothing listens.
    measurementfuzz::prepareEngineProcess("campaign-link-fuzzer", "http://127.0.0.1:9");
    engine = new std::shared_ptr<DAVMeasurement>(measurementfuzz::launchEngine());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto url = foundation::URL::fromString(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!url) return 0;
    const auto urlParams = dav_dictionaryWithHttpArgumentsString(url->query().value_or(""));
    const bool valid = DAVIsValidCampaignURLParamDictionary(urlParams);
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

    const auto& started = *engine;
    started->handleNonFirstOpenEventURL(*url, foundation::Clock::current()->now());
    measurementfuzz::finishWork(started);
    measurementfuzz::forgetStoredEvents(started);
    return 0;
}
