#pragma once
// The campaign a deep link carries: the URL query keys that name it, and the parameters of
// the campaign event "_cmp" they become. The query comes from outside (any app or web page
// may open the app with a link): keys other than these nine are ignored, and values are
// taken as given. Pure; safe from any thread.

#include "platform/foundation/Value.h"

inline constexpr const char kDAVMeasurementURLParamAdNetworkClickID[] = "aclid";
inline constexpr const char kDAVMeasurementURLParamAdNetworkID[] = "anid";
inline constexpr const char kDAVMeasurementURLParamCampaign[] = "utm_campaign";
inline constexpr const char kDAVMeasurementURLParamContent[] = "utm_content";
inline constexpr const char kDAVMeasurementURLParamCP1[] = "cp1";
inline constexpr const char kDAVMeasurementURLParamVazuruClickID[] = "gclid";
inline constexpr const char kDAVMeasurementURLParamMedium[] = "utm_medium";
inline constexpr const char kDAVMeasurementURLParamSource[] = "utm_source";
inline constexpr const char kDAVMeasurementURLParamTerm[] = "utm_term";

// The campaign's click time, in milliseconds, when the link's click is known.
inline constexpr const char kDAVCampaignClickTimestampParameter[] = "click_timestamp";

// Whether the key holds a non-empty string.
bool DAVCampaignURLParamHasText(const foundation::Dictionary& urlParams, const char* key);
// A query is a campaign when "utm_campaign", "gclid", "utm_medium" or "utm_source" holds a
// non-empty string.
bool DAVIsValidCampaignURLParamDictionary(const foundation::Dictionary& urlParams);
// Each of the nine keys above that holds a non-empty string, under its event parameter's
// name ("utm_source" → "source", "utm_campaign" → "campaign", "aclid" → "aclid", ...).
foundation::Dictionary DAVCampaignEventParameters(const foundation::Dictionary& urlParams);
