/*
 * Turns a link's query into campaign event parameters by walking one fixed table of key pairs,
 * with the same non-empty string test deciding both whether the query is a campaign and which
 * values are copied.
 */
#include "measurement/engine/DAVCampaignParameters.h"

#include <array>
#include <utility>

namespace {

// URL query key → "_cmp" parameter.
constexpr std::array<std::pair<const char*, const char*>, 9> kCampaignParameters{{
    {kDAVMeasurementURLParamAdNetworkClickID, "aclid"},
    {kDAVMeasurementURLParamAdNetworkID, "anid"},
    {kDAVMeasurementURLParamCampaign, "campaign"},
    {kDAVMeasurementURLParamContent, "content"},
    {kDAVMeasurementURLParamCP1, "cp1"},
    {kDAVMeasurementURLParamVazuruClickID, "gclid"},
    {kDAVMeasurementURLParamMedium, "medium"},
    {kDAVMeasurementURLParamSource, "source"},
    {kDAVMeasurementURLParamTerm, "term"},
}};

}  // namespace

bool DAVCampaignURLParamHasText(const foundation::Dictionary& urlParams, const char* key) {
    auto found = urlParams.find(key);
    // The type is tested before the text, so a number or a null counts as no text, like a missing
    // key.
    return found != urlParams.end() && found->second.isString() && !found->second.stringOr().empty();
}

foundation::Dictionary DAVCampaignEventParameters(const foundation::Dictionary& urlParams) {
    foundation::Dictionary parameters;
    for (const auto& [key, parameter] : kCampaignParameters) {
        // A refused key leaves no entry: {utm_source: "news", utm_term: ""} gives {source:
        // "news"}.
        if (DAVCampaignURLParamHasText(urlParams, key)) parameters[parameter] = urlParams.at(key);
    }
    return parameters;
}

bool DAVIsValidCampaignURLParamDictionary(const foundation::Dictionary& urlParams) {
    // Other keys do not count alone: a query with only "utm_term" is refused, though
    // DAVCampaignEventParameters would copy it.
    return DAVCampaignURLParamHasText(urlParams, kDAVMeasurementURLParamCampaign) ||
           DAVCampaignURLParamHasText(urlParams, kDAVMeasurementURLParamVazuruClickID) ||
           DAVCampaignURLParamHasText(urlParams, kDAVMeasurementURLParamMedium) ||
           DAVCampaignURLParamHasText(urlParams, kDAVMeasurementURLParamSource);
}
