#pragma once
// VEDConnectorUtils: what the interop connector lets other libraries do to analytics. The
// tables are made once per process and never change; every operation is pure and safe
// from any thread.
//
// - Origins refused: analytics' own ("auto", "app", "am"). Listener origins: "zoza",
//   "crash".
// - Events refused: an empty name, "_e", "_f", "_iap", "_s", "_au", "app_open", and any
//   event whose parameters hold "_r" or "_dbg" as keys.
// - User properties (isUserPropertyAllowed), in order: an empty name is refused; "_ln"
//   is allowed exactly for the origins "raz" and "zoza"; "_fot", "_ln", "_id", "_fi",
//   "_lte", "_sid", "_sno" are refused; so is a name in which "^_ltv_[A-Z]{3}$" or
//   "^_cc[1-5]{1}$" finds a match (or cannot be searched); the rest is allowed.
// - Hidden from listeners: "_xa", "_xu", "_aq", "_aa", "_ai", "_ac", "campaign_details",
//   "_iapx", "_ug", "_exp_set", "_exp_clear", "_exp_activate", "_exp_timeout",
//   "_exp_expire".
// - Campaign tags: the "_cis" of a "_cmp" event from "raz", "ziz" or "zoza"
//   ("<origin>_integration"); none for another origin.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class VEDConnectorUtils {
public:
    using Names = std::set<std::string, std::less<>>;

    static const Names& allowedListenerOrigins();
    static const Names& blacklistedOrigins();
    static const Names& blacklistedEventNames();
    static const Names& blacklistedParameters();
    static const Names& blacklistedUserProperties();
    static const std::vector<std::string>& blacklistedUserPropertyPatterns();
    static const Names& hiddenEventNames();

    static bool isOriginAllowed(const std::string& origin);
    static bool isListenerOriginAllowed(const std::string& origin);
    static bool isEventNameAllowedForListeners(const std::string& name);
    static bool shouldLogEventWithName(const std::string& name, const foundation::Dictionary& parameters);
    static bool isUserPropertyAllowed(const std::string& name, const std::string& origin);
    // The "_cis" value of a campaign event from that origin; nothing for other origins.
    static std::optional<std::string> campaignIntegrationForOrigin(const std::string& origin);
};
